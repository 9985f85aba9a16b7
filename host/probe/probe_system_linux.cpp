#include "host/probe/probe_system.h"

namespace lumora::host {

// Sockets and the media libraries need no process-wide start here.
ProbeSystem::ProbeSystem() : started_(kParts) {}

ProbeSystem::~ProbeSystem() = default;

}  // namespace lumora::host
