#pragma once
// Shows a file in the desktop's file manager, selected where the desktop supports it.
// Returns at once; nothing is waited for and failures are only logged.

#include <string>

#include "platform/process_runner.h"

namespace lumora::support {

// runner starts the fallback program (Linux: xdg-open on the folder) and must outlive the
// call's asynchronous part.
void revealFile(const std::string& path, platform::ProcessRunner& runner);

}  // namespace lumora::support
