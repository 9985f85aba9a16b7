#pragma once
// Shows a file in the desktop's file manager, selected where the desktop supports it.
// Returns at once; nothing is waited for.

#include <string>

// Kept free of Qt so the Windows file builds with the standard library and Win32 only.
namespace lumora::platform {

class ProcessRunner;

// runner starts the fallback program (Linux: xdg-open on the folder) and must outlive the
// call's asynchronous part.
// False when no program could be asked to show it.
bool revealFile(const std::string& path, ProcessRunner& runner);

}  // namespace lumora::platform
