/*
 * Runs the candidates in order within one time budget and keeps the best weighted score.
 * runProbeSchedule alternates next and record: next selects the candidate that the following
 * record call scores.
 */
#include "host/probe/probe_schedule.h"

#include <algorithm>

namespace lumora::host {

const std::vector<ProbeCandidate>& probeCandidates() {
    static const std::vector<ProbeCandidate> candidates = {
        {"video/H265", 65, 0.8, true}, {"video/VP8", 8, 1.0, false},
        {"video/VP9", 9, 0.87, false}, {"video/H264", 64, 1.0, false},
        {"video/AV1", 10, 1.0, false},
    };
    return candidates;
}

ProbeSchedule::ProbeSchedule(ProbeClock::time_point start, bool hardwareHevc)
    : deadline_(start + kAllProbes), hardwareHevc_(hardwareHevc) {}

std::optional<ProbeTurn> ProbeSchedule::next(ProbeClock::time_point now) {
    current_ = nullptr;
    const auto& all = probeCandidates();
    while (nextIndex_ < all.size() && all[nextIndex_].hardwareOnly && !hardwareHevc_) ++nextIndex_;
    // With 1170 ms in all and 225 ms needed, no turn starts later than 945 ms in.
    if (nextIndex_ >= all.size() || deadline_ - now < kLeastToStart)
        return std::nullopt;
    current_ = &all[nextIndex_++];
    const auto own = current_->mimeType == "video/VP8" ? kPerVp8 : kPerCandidate;
    // A turn starting at 900 ms would run to 1265 ms and is cut to 1170 ms.
    return ProbeTurn{current_, std::min(now + own, deadline_)};
}

void ProbeSchedule::record(double score) {
    if (!current_ || score <= 0)
        return;
    // A VP9 score of 40 becomes 34.8 and so beats a VP8 score of 36.
    const double weighted = score * current_->factor;
    // A tie keeps the earlier candidate.
    if (!bestScore_ || *bestScore_ > weighted) {
        bestScore_ = weighted;
        bestCode_ = current_->exitCode;
    }
    current_ = nullptr;
}

int runProbeSchedule(ProbeSchedule& schedule, std::atomic<int>& best,
                     const std::function<ProbeClock::time_point()>& now,
                     const MeasureCandidate& measure) {
    while (auto turn = schedule.next(now())) {
        const ProbeOutcome outcome = measure(*turn->candidate, turn->deadline);
        // Without peer connections no later candidate can do better than what was found.
        if (outcome.engineFailed)
            break;
        schedule.record(outcome.score);
        // Published after every turn, so that the watchdog can exit with the latest winner.
        best.store(schedule.bestExitCode());
    }
    return schedule.bestExitCode();
}

}  // namespace lumora::host
