#pragma once
// Which operating system this build runs on, as the device names it to the broker and the
// console ("windows", "linux"). Standard C++ only, so the Win32 build can include it.

namespace lumora::platform {

const char* osName();

}  // namespace lumora::platform
