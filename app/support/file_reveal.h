#pragma once
// Shows a file in the desktop's file manager, selected where the desktop supports it.
// Returns at once; nothing is waited for.

#include <string>

namespace lumora::platform {
class ProcessRunner;
}

// Kept free of Qt so the Windows file builds with the standard library and Win32 only.
namespace lumora::support {

// runner starts the fallback program (Linux: xdg-open on the folder) and must outlive the
// call's asynchronous part.
// False when no program could be asked to show it.
bool revealFile(const std::string& path, platform::ProcessRunner& runner);

}  // namespace lumora::support
