/*
 * Lets a test play the broker's end of a channel. ready() suspends on the shared flag and handle
 * until open() or close() settles them, while deliver() and drop() call the listener and then run
 * pending Qt events before they return.
 */
#include "tests/testkit/fake_broker_channel.h"

#include <QCoreApplication>
#include <stdexcept>

namespace lumora::testkit {

namespace {
struct OpenAwaiter {
    bool& settled;
    std::coroutine_handle<>& waiter;
    bool await_ready() const noexcept { return settled; }
    void await_suspend(std::coroutine_handle<> h) { waiter = h; }
    void await_resume() const noexcept {}
};
}  // namespace

QCoro::Task<void> FakeBrokerChannel::ready() {
    co_await OpenAwaiter{settled_, waiter_};
    if (!open_) {
        throw std::runtime_error("closed");
    }
}

void FakeBrokerChannel::open() {
    // Set before the resume, because ready() reads it as it continues; after close() it stays
    // false and ready() throws.
    open_ = !closed;
    settled_ = true;
    if (auto h = std::exchange(waiter_, {})) {
        h.resume();
    }
    QCoreApplication::processEvents();
}

void FakeBrokerChannel::close() {
    closed = true;
    if (!settled_) {
        settled_ = true;
        if (auto h = std::exchange(waiter_, {})) {
            h.resume();
        }
    }
}

void FakeBrokerChannel::sendText(const std::string& text) {
    sent.push_back(Json::parse(text));
}

void FakeBrokerChannel::deliver(const Json& message) {
    if (listener_.onFrame) {
        listener_.onFrame({true, QByteArray::fromStdString(message.dump())});
    }
    QCoreApplication::processEvents();
}

void FakeBrokerChannel::drop() {
    // Moved to a local, so onDone can call listen() without destroying the callback that is
    // running.
    if (auto l = std::move(listener_); l.onDone) {
        l.onDone();
    }
    QCoreApplication::processEvents();
}

}  // namespace lumora::testkit
