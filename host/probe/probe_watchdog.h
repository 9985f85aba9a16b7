#pragma once
// Ends the probe process at a fixed time whatever it is doing, with the best exit code
// found by then.

#include <atomic>

#include "host/probe/probe_schedule.h"

namespace lumora::host {

// Starts a detached thread that, at `at`, flushes standard output and ends the process with
// best's value at once. No destructor or exit handler runs: media threads are still live
// then, and an orderly exit under them can crash, which the caller would read as no result.
// best must live until the process ends.
void startProbeWatchdog(ProbeClock::time_point at, const std::atomic<int>& best);

}  // namespace lumora::host
