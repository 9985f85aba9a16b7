#pragma once
// The CPU time this process has used so far, all threads together (user plus kernel).

namespace lumora::rtc {

// Milliseconds, or -1 when the system does not tell.
double processCpuTimeMs();

}  // namespace lumora::rtc
