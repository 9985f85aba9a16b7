/*
 * Suspends a coroutine until a network reply reaches a stage or a time limit passes. The reply's
 * signals re-evaluate reached, the timer reports a timeout, and both end in wake, which queues the
 * resumption.
 */
#include "app/update/reply_wait.h"

namespace lumora::update {

bool ReplyWait::reached() const {
    if (reply_.isFinished()) {
        return true;
    }
    switch (until_) {
        case ReplyStage::headers:
            return reply_.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        case ReplyStage::data:
            return reply_.bytesAvailable() > 0;
        case ReplyStage::finished:
            // A finished reply was already answered above.
            return false;
    }
    return false;
}

void ReplyWait::await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    context_ = std::make_unique<QObject>();
    auto check = [this] {
        if (reached()) {
            wake(false);
        }
    };
    QObject::connect(&reply_, &QNetworkReply::metaDataChanged, context_.get(), check);
    QObject::connect(&reply_, &QNetworkReply::readyRead, context_.get(), check);
    QObject::connect(&reply_, &QNetworkReply::finished, context_.get(), check);
    timer_ = clock_.singleShot(limit_, [this] { wake(true); });
}

void ReplyWait::wake(bool timedOut) {
    // Another signal or the timer can still fire before the queued call runs, and resuming the
    // same suspension twice is undefined behaviour.
    if (woken_) {
        return;
    }
    woken_ = true;
    timedOut_ = timedOut;
    // Resumed from the event loop, never from inside the reply's own signal.
    QMetaObject::invokeMethod(
        context_.get(), [h = handle_] { h.resume(); }, Qt::QueuedConnection);
}

}  // namespace lumora::update
