#include "host/video_probe.h"

#include <QCoreApplication>
#include <atomic>
#include <exception>

#include <qcoro/qcorotask.h>

#include "host/probe/codec_probe.h"
#include "host/probe/error_dialogs.h"
#include "host/probe/hardware_hevc.h"
#include "host/probe/probe_schedule.h"
#include "host/probe/probe_system.h"
#include "host/probe/probe_watchdog.h"
#include "rtc/gst/engine_warm_up.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/process_cpu_time.h"

namespace lumora::host {

namespace {

using namespace std::chrono_literals;

constexpr auto kHardLimit = 1350ms;

// Read by the watchdog thread at any moment, so it lives as long as the process.
std::atomic<int> bestExitCode{1};

}  // namespace

int runVideoProbe(int argc, char** argv) {
    const auto start = ProbeClock::now();
    startProbeWatchdog(start + kHardLimit, bestExitCode);
    suppressErrorDialogs();
    // Outlives the engine: the system is given back only once the engine has ended.
    const ProbeSystem system;
    if (!system.ready()) {
        return 1;
    }
    try {
        // The DTLS certificate takes from 0.1 to 0.6 s to make here: the first candidate
        // waits for it, so its own time measures a codec and not key generation. The
        // plug-ins load beside the first candidate's set-up; CPU time is read only once
        // they are in, so it counts the codecs alone.
        rtc::gst::EngineWarmUp warmUp;
        QCoreApplication app(argc, argv);
        rtc::gst::GstEngine engine;
        warmUp.waitForCertificate();
        auto cpuTimeMs = [&warmUp] {
            warmUp.finish();
            return rtc::processCpuTimeMs();
        };
        ProbeSchedule schedule(start, probeHardwareHevc());
        return runProbeSchedule(
            schedule, bestExitCode, [] { return ProbeClock::now(); },
            [&](const ProbeCandidate& candidate, ProbeClock::time_point deadline) {
                return QCoro::waitFor(probeCodec(engine, candidate, deadline, cpuTimeMs));
            });
    } catch (const std::exception&) {
        return bestExitCode.load();  // the engine could not be set up
    }
}

}  // namespace lumora::host
