/*
 * Waits on a separate thread, so a blocked main thread cannot delay the exit, and reads best only
 * after waking.
 */
#include "host/probe/probe_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lumora::host {

void startProbeWatchdog(ProbeClock::time_point at, const std::atomic<int>& best) {
    std::thread([at, &best] {
        std::this_thread::sleep_until(at);
        const int code = best.load();
        std::fflush(stdout);
        std::_Exit(code);
    }).detach();
}

}  // namespace lumora::host
