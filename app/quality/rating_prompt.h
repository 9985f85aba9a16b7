#pragma once
// One offered rating of a finished session: the user picks 1 to 5 stars and submits,
// skips, or lets it close by itself after 60 seconds. Notifies on every change.

#include <functional>
#include <string>

#include <QObject>

#include "app/protocol/session_messages.h"
#include "app/quality/rating_state.h"
#include "core/clock.h"

namespace lumora::quality {

class RatingPrompt : public QObject {
    Q_OBJECT

public:
    // Gets the finished rating on submit (in both roles: RatingOutbox::send).
    using SubmitAction = std::function<void(RatingPrompt&, const protocol::SessionRating&)>;

    // Open, no stars, closing by itself in 60 seconds.
    RatingPrompt(core::Clock& clock, std::string sessionId, SubmitAction submit,
                 QObject* parent = nullptr);
    ~RatingPrompt() override;

    RatingState state() const { return state_; }
    int stars() const { return stars_; }
    const std::string& sessionId() const { return sessionId_; }
    core::WallTime closingTime() const { return closingTime_; }
    // Seconds until the closing time for the countdown, truncated, clamped to 0..60.
    int secondsLeft() const;
    bool disposed() const { return disposed_; }

    // Only while open and for 1 to 5.
    void select(int stars);
    // Only while open with a star picked: sending, closing after 15 s without an answer.
    void submit();
    // Only while open.
    void skip();
    void dismiss();
    // The broker's answer for this rating; ignored unless sending and not disposed.
    void answered(bool ok);
    // Stops its timer for good; later answers change nothing.
    void dispose();

signals:
    void changed();

private:
    void _setState(RatingState state);
    void _after(core::Duration delay, void (RatingPrompt::*step)());

    core::Clock& clock_;
    std::string sessionId_;
    SubmitAction submit_;
    RatingState state_ = RatingState::open;
    int stars_ = 0;
    core::WallTime closingTime_;
    core::Timer timer_;
    bool disposed_ = false;
};

}  // namespace lumora::quality
