/*
 * Adds the user and kernel times that GetProcessTimes reports for this process.
 */
#include "rtc/process_cpu_time.h"

#include <windows.h>

namespace lumora::rtc {

namespace {

// FILETIME counts 100-nanosecond intervals.
double ms(const FILETIME& t) {
    // The high half is widened before the shift, which would overflow 32 bits; 10,000 ticks make 1
    // ms.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) / 10000.0;
}

}  // namespace

double processCpuTimeMs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    return ms(user) + ms(kernel);
}

}  // namespace lumora::rtc
