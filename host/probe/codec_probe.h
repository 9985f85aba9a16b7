#pragma once
// Measures one candidate codec: a short synthetic video streamed between two local peer
// connections of the GStreamer engine, offering only that codec.

#include <functional>

#include <qcoro/qcorotask.h>

#include "host/probe/probe_schedule.h"
#include "rtc/engine.h"

namespace lumora::host {

// Main thread, on a running Qt event loop. Prints the candidate's line (a result or a
// connection time-out) on standard output. Both connections are closed and released
// before it returns, so their threads no longer run when the next candidate reads the CPU
// time. engineFailed when the engine could not make a peer connection.
QCoro::Task<ProbeOutcome> probeCodec(rtc::Engine& engine, const ProbeCandidate& candidate,
                                     ProbeClock::time_point deadline,
                                     std::function<double()> cpuTimeMs);

}  // namespace lumora::host
