// A console for a debugged program without a parent console, with standard output and
// standard error on it. Win32 only.
#include <windows.h>

#include <io.h>
#include <cstdio>
#include <iostream>

#include "host/debug_console.h"

namespace lumora::host {
namespace {

// Reopens stream on the new console; when that fails, points its descriptor at the one
// standard output already has.
void reopen(FILE* stream, int descriptor) {
    if (std::freopen("CONOUT$", "w", stream) == nullptr) {
        _dup2(_fileno(stdout), descriptor);
    }
}

}  // namespace

void openDebugConsole() {
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) {
        return;
    }
    if (!AllocConsole()) {
        return;
    }
    reopen(stdout, 1);
    reopen(stderr, 2);
    // The C++ streams follow the C streams again.
    std::ios::sync_with_stdio();
}

}  // namespace lumora::host
