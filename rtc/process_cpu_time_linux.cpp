/*
 * Adds the user and system time that getrusage reports for the whole process.
 */
#include "rtc/process_cpu_time.h"

#include <sys/resource.h>

namespace lumora::rtc {

namespace {

double ms(const timeval& t) {
    // 2 s and 500,000 µs give 2500.0 ms.
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

}  // namespace

double processCpuTimeMs() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace lumora::rtc
