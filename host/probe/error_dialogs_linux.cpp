#include "host/probe/error_dialogs.h"

namespace lumora::host {

// Linux shows no dialogs for a failing process.
void suppressErrorDialogs() {}

}  // namespace lumora::host
