/*
 * Sets the error mode process-wide; child processes inherit it by default.
 */
#include "host/probe/error_dialogs.h"

#include <windows.h>

namespace lumora::host {

void suppressErrorDialogs() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace lumora::host
