#pragma once
// co_await waitForReply(reply, clock, limit, until): resumes once the reply has reached
// until or the limit has passed on clock, whichever comes first; true unless the limit
// came first. Time limits run on the injected clock, so tests drive them.

#include <QNetworkReply>
#include <QObject>
#include <coroutine>
#include <memory>

#include "core/clock.h"

namespace lumora::update {

enum class ReplyStage {
    headers,   // the response has begun (status line and headers), or the reply ended
    data,      // bytes can be read, or the reply ended
    finished,  // the reply ended
};

class ReplyWait {
public:
    ReplyWait(QNetworkReply& reply, core::Clock& clock, core::Duration limit, ReplyStage until)
        : reply_(reply), clock_(clock), limit_(limit), until_(until) {}

    bool await_ready() const { return reached(); }
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const { return !timedOut_; }

private:
    bool reached() const;
    void wake(bool timedOut);

    QNetworkReply& reply_;
    core::Clock& clock_;
    core::Duration limit_;
    ReplyStage until_;
    std::coroutine_handle<> handle_;
    std::unique_ptr<QObject> context_;  // ends the connections when the wait is over
    core::Timer timer_;
    bool woken_ = false;
    bool timedOut_ = false;
};

inline ReplyWait waitForReply(QNetworkReply& reply, core::Clock& clock, core::Duration limit,
                              ReplyStage until) {
    return ReplyWait(reply, clock, limit, until);
}

}  // namespace lumora::update
