/*
 * Lets a test play the far end of a broker link. ready() holds its caller until open() resumes it;
 * sendText() records parsed messages, while deliver() and drop() call the listener. The test's
 * calls then run pending Qt events before returning.
 */
#include "tests/support/fake_broker_channel.h"

#include <QCoreApplication>

namespace lumora::support::testing {

namespace {
struct OpenAwaiter {
    bool& open;
    std::coroutine_handle<>& waiter;
    bool await_ready() const noexcept { return open; }
    void await_suspend(std::coroutine_handle<> h) { waiter = h; }
    void await_resume() const noexcept {}
};
}  // namespace

QCoro::Task<void> FakeBrokerChannel::ready() {
    co_await OpenAwaiter{open_, waiter_};
}

void FakeBrokerChannel::open() {
    open_ = true;
    // Cleared before resuming, so a second open() cannot resume the same handle again.
    if (auto h = std::exchange(waiter_, {})) {
        h.resume();
    }
    QCoreApplication::processEvents();
}

void FakeBrokerChannel::sendText(const std::string& text) {
    sent.push_back(protocol::Json::parse(text));
}

void FakeBrokerChannel::deliver(const protocol::Json& message) {
    if (listener_.onFrame) {
        listener_.onFrame({true, QByteArray::fromStdString(message.dump())});
    }
    QCoreApplication::processEvents();
}

void FakeBrokerChannel::drop() {
    if (auto l = std::move(listener_); l.onDone) {
        l.onDone();
    }
    QCoreApplication::processEvents();
}

}  // namespace lumora::support::testing
