#pragma once
// What the device shows the local user through its main window outside its screens:
// raising it when the user must answer, and the recording notice in its title. A failing
// window operation is only logged.

#include "platform/window_ops.h"

namespace lumora::device {

// For the approval prompt and the device-side rating.
void raiseMainWindow(platform::WindowOps& windows);
// "Lumora — идёт запись экрана" while the specialist records, "Lumora" otherwise.
void showRecordingNotice(platform::WindowOps& windows, bool on);

}  // namespace lumora::device
