/*
 * Answers each query from live service state; the one thing it remembers is when a rating was
 * first seen unsettled, so the limit is measured between calls to holds().
 */
#include "app/main/install_hold.h"

namespace lumora::app {
namespace {

bool unsettled(const quality::RatingPrompt* prompt) {
    return prompt && (prompt->state() == quality::RatingState::open ||
                      prompt->state() == quality::RatingState::sending);
}

}  // namespace

bool InstallHold::sessionActive() const {
    return device_.session() || support_.connecting() || support_.liveSessions() >= 1;
}

bool InstallHold::ratingUnsettled() const {
    if (unsettled(device_.ratingPrompt()) || device_.ratingPending() || support_.ratingPending()) {
        return true;
    }
    for (const auto& session : support_.sessions()) {
        if (unsettled(session->rating())) {
            return true;
        }
    }
    return false;
}

bool InstallHold::holds() {
    if (sessionActive()) {
        return true;
    }
    if (!ratingUnsettled()) {
        // Dropping the start time gives the next unsettled rating a full ten minutes, and
        // cancelling keeps the callback from firing for a rating that has already settled.
        ratingSince_.reset();
        lapse_.cancel();
        return false;
    }
    if (!ratingSince_) {
        ratingSince_ = clock_.steadyNow();
        lapse_ = clock_.singleShot(kRatingLimit, [this] {
            if (lapsed_) {
                lapsed_();
            }
        });
    }
    return clock_.steadyNow() - *ratingSince_ < kRatingLimit;
}

}  // namespace lumora::app
