#include "host/debug_console.h"

namespace lumora::host {

// Standard error reaches the terminal or the journal already.
void openDebugConsole() {}

}  // namespace lumora::host
