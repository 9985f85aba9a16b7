#pragma once
// One role's queue of submitted ratings: delivers them to the broker one at a time,
// matches answers to the one in flight, and sends it again after a re-registration.

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include <QPointer>

#include "app/protocol/session_messages.h"
#include "app/quality/rating_prompt.h"

namespace lumora::quality {

class RatingOutbox {
public:
    // The role's broker link send: false when the link is down.
    using Send = std::function<bool(const protocol::ProtocolMessage&)>;

    explicit RatingOutbox(Send send);

    // Queues the rating; the prompt may close or go away before the answer comes.
    void send(RatingPrompt& prompt, const protocol::SessionRating& rating);
    // On session.rating_saved: answers the rating in flight if it is for this session.
    void saved(const std::string& sessionId);
    // On every broker error: true when the code was about the rating in flight
    // ("already_rated" counts as saved, "unknown_session" and "unavailable" as refused).
    bool refused(const std::string& code);
    // On every (re)registration of the link: the rating in flight goes out again first.
    void flush();
    // True while a rating is in flight or queued.
    bool hasPending() const { return inFlight_.has_value() || !queue_.empty(); }

private:
    struct Entry {
        protocol::SessionRating rating;
        QPointer<RatingPrompt> prompt;
    };

    void _pump();
    void _answer(bool ok);

    Send send_;
    std::deque<Entry> queue_;
    std::optional<Entry> inFlight_;
};

}  // namespace lumora::quality
