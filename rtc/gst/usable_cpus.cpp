/*
 * Counts the calling thread's affinity mask, falling back to the hardware thread count.
 */
#include "rtc/gst/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace lumora::rtc::gst {

int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // Reached when cpu_set_t is too small for the kernel's mask; hardware_concurrency() may return
    // 0 if unknown.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace lumora::rtc::gst
