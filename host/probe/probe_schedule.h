#pragma once
// Which codec the probe tries next, until when, and which one wins: the candidates in
// their order, the time budget and the scores. Pure: time comes from the caller.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumora::host {

using ProbeClock = std::chrono::steady_clock;

struct ProbeCandidate {
    std::string mimeType;  // "video/VP8"
    int exitCode;          // what the probe exits with when this codec wins
    double factor;         // applied to the measured score; below 1 favours the codec
    bool hardwareOnly;     // tried only when a hardware encoder for it exists
};

// H.265, VP8, VP9, H.264, AV1.
const std::vector<ProbeCandidate>& probeCandidates();

struct ProbeTurn {
    const ProbeCandidate* candidate;
    ProbeClock::time_point deadline;
};

class ProbeSchedule {
public:
    static constexpr std::chrono::milliseconds kAllProbes{1170};
    static constexpr std::chrono::milliseconds kLeastToStart{225};
    static constexpr std::chrono::milliseconds kPerCandidate{365};
    static constexpr std::chrono::milliseconds kPerVp8{440};

    ProbeSchedule(ProbeClock::time_point start, bool hardwareHevc);

    // The next candidate to measure at `now` and its deadline; nothing once every candidate
    // had its turn or too little time is left to start one.
    std::optional<ProbeTurn> next(ProbeClock::time_point now);
    // The measured score of the last turn (lower is better; 0 means it failed).
    void record(double score);
    // The winner's exit code, 1 while none passed.
    int bestExitCode() const { return bestCode_; }

private:
    ProbeClock::time_point deadline_;
    bool hardwareHevc_;
    std::size_t nextIndex_ = 0;
    const ProbeCandidate* current_ = nullptr;
    std::optional<double> bestScore_;
    int bestCode_ = 1;
};

// What measuring one candidate gave.
struct ProbeOutcome {
    double score = 0;           // 0: the candidate failed
    bool engineFailed = false;  // no peer connection could be made: nothing more can be measured
};
using MeasureCandidate =
    std::function<ProbeOutcome(const ProbeCandidate&, ProbeClock::time_point deadline)>;

// Measures the candidates in turn and keeps `best` at the winner's exit code after each,
// for a watchdog that may end the process at any moment; returns the winner's code.
int runProbeSchedule(ProbeSchedule& schedule, std::atomic<int>& best,
                     const std::function<ProbeClock::time_point()>& now,
                     const MeasureCandidate& measure);

}  // namespace lumora::host
