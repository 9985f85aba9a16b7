#include "host/probe/hardware_hevc.h"

namespace lumora::host {

// This engine encodes H.265 with x265 alone: there is no hardware encoder to prefer.
bool hasHardwareHevcEncoder() {
    return false;
}

}  // namespace lumora::host
