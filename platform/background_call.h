#pragma once
// Runs a blocking system call on a worker thread and hands its outcome back on the main
// thread, so a slow program (shutdown.exe) never stalls the event loop. Standard C++ only,
// so the Win32 files can include it.

#include <functional>

#include "platform/system_actions.h"

namespace lumora::platform {

// work runs on a pool thread and must touch only what it owns; done is called once,
// later, on the application's main thread, never inside this call. The application
// object must exist.
void runInBackground(std::function<SystemActions::Outcome()> work, SystemActions::Done done);

}  // namespace lumora::platform
