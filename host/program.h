#pragma once
// The program in its normal mode: one copy per user, the real platform parts, the two
// host channels on the application's messenger, start-up, then the main window with the
// application's screens until it is closed.

namespace lumora::host {

// The process exit code: 0 after the window closed (or when another copy of this user
// runs and was asked to come to the front), 1 when start-up failed.
int runProgram(int argc, char** argv);

}  // namespace lumora::host
