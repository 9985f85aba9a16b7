#pragma once
// Log lines of a program started from a debugger on Windows: a GUI program has no
// console, so one is opened for it when it was not started from one. Elsewhere standard
// error is always there and nothing is done. Standard C++ only.

namespace lumora::host {

void openDebugConsole();

}  // namespace lumora::host
