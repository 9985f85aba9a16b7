/*
 * Moves one rating from open to sending, then to sent or failed, and finally to closed. A step
 * that waits keeps its timeout in the one timer_: 60 seconds while open, 15 while sending and 5
 * while showing the result. Skipping or a timeout goes straight to closed, and dispose() stops the
 * timer without changing the state.
 */
#include "app/quality/rating_prompt.h"

#include <algorithm>

namespace lumora::quality {

using namespace std::chrono_literals;

RatingPrompt::RatingPrompt(core::Clock& clock, std::string sessionId, SubmitAction submit,
                           QObject* parent)
    : QObject(parent),
      clock_(clock),
      sessionId_(std::move(sessionId)),
      submit_(std::move(submit)),
      closingTime_(clock.now() + 60s) {
    timer_ = clock_.singleShot(60s, [this] {
        if (state_ == RatingState::open) {
            _setState(RatingState::closed);
        }
    });
}

RatingPrompt::~RatingPrompt() = default;

int RatingPrompt::secondsLeft() const {
    // With 59.9 seconds left this gives 59; past the closing time the result is 0, and a clock set
    // back cannot push it above 60.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(closingTime_ - clock_.now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60));
}

void RatingPrompt::_after(core::Duration delay, void (RatingPrompt::*step)()) {
    timer_ = clock_.singleShot(delay, [this, step] { (this->*step)(); });
}

void RatingPrompt::_setState(RatingState state) {
    state_ = state;
    // Armed before changed is emitted, so a handler that dismisses the prompt cancels this timer
    // too.
    if (state == RatingState::sent || state == RatingState::failed) {
        _after(5s, &RatingPrompt::dismiss);
    }
    emit changed();
}

void RatingPrompt::select(int stars) {
    if (state_ != RatingState::open || stars < 1 || stars > 5) {
        return;
    }
    stars_ = stars;
    emit changed();
}

void RatingPrompt::submit() {
    if (state_ != RatingState::open || stars_ < 1) {
        return;
    }
    timer_.cancel();
    _setState(RatingState::sending);
    // Set before submit_ runs, because the callback may lead to answered() at once, and the 5
    // second timer set there must not be replaced by this one.
    _after(15s, &RatingPrompt::dismiss);
    if (submit_) {
        submit_(*this, protocol::SessionRating(sessionId_, stars_));
    }
}

void RatingPrompt::skip() {
    if (state_ != RatingState::open) {
        return;
    }
    timer_.cancel();
    _setState(RatingState::closed);
}

void RatingPrompt::dismiss() {
    timer_.cancel();
    if (disposed_ || state_ == RatingState::closed) {
        return;
    }
    _setState(RatingState::closed);
}

void RatingPrompt::answered(bool ok) {
    if (disposed_ || state_ != RatingState::sending) {
        return;
    }
    timer_.cancel();
    _setState(ok ? RatingState::sent : RatingState::failed);
}

void RatingPrompt::dispose() {
    disposed_ = true;
    timer_.cancel();
}

}  // namespace lumora::quality
