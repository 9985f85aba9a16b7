#pragma once
// The probe runs unattended as a child of the program: a failure must end it, never wait
// on a system dialog.

namespace lumora::host {

// Turns the system's critical-error and fault message boxes off for this process.
void suppressErrorDialogs();

}  // namespace lumora::host
