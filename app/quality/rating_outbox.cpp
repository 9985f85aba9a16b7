/*
 * Keeps ratings in queue_ until send_ accepts one, which then moves to inFlight_ and holds back
 * the rest until an answer or flush() clears it. Entries hold their prompt weakly, so a rating can
 * still be delivered after its prompt is gone.
 */
#include "app/quality/rating_outbox.h"

namespace lumora::quality {

RatingOutbox::RatingOutbox(Send send) : send_(std::move(send)) {}

void RatingOutbox::send(RatingPrompt& prompt, const protocol::SessionRating& rating) {
    queue_.push_back(Entry{rating, QPointer<RatingPrompt>(&prompt)});
    _pump();
}

void RatingOutbox::saved(const std::string& sessionId) {
    if (inFlight_ && inFlight_->rating.sessionId == sessionId) {
        _answer(true);
    }
}

bool RatingOutbox::refused(const std::string& code) {
    if (!inFlight_) {
        return false;
    }
    if (code == "already_rated") {
        _answer(true);
        return true;
    }
    if (code == "unknown_session" || code == "unavailable") {
        _answer(false);
        return true;
    }
    return false;
}

void RatingOutbox::flush() {
    if (inFlight_) {
        queue_.push_front(std::move(*inFlight_));
        inFlight_.reset();
    }
    _pump();
}

void RatingOutbox::_pump() {
    if (inFlight_ || queue_.empty()) {
        return;
    }
    // When the send fails, the entry stays in front and is tried again on the next send() or
    // flush().
    if (send_ && send_(queue_.front().rating)) {
        inFlight_.emplace(std::move(queue_.front()));
        queue_.pop_front();
    }
}

void RatingOutbox::_answer(bool ok) {
    QPointer<RatingPrompt> prompt = inFlight_->prompt;
    // Cleared before answered(), whose changed signal may lead to another send() that must find
    // the slot free.
    inFlight_.reset();
    if (prompt) {
        prompt->answered(ok);
    }
    _pump();
}

}  // namespace lumora::quality
