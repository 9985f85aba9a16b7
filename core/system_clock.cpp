/*
 * Backs each timer handle with a slot that owns one QTimer. Firing needs a running Qt event loop
 * in the thread that set the timer.
 */
#include "core/system_clock.h"

#include <QTimer>

namespace lumora::core {
namespace {

class QtTimerSlot final : public detail::TimerSlot {
public:
    QtTimerSlot(Duration interval, bool repeat, std::function<void()> fn)
        : timer_(new QTimer), repeat_(repeat), fn_(std::move(fn)) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeat);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
            if (!repeat_) {
                // Set before the callback runs, so a single shot already reads as inactive inside
                // it.
                fired_ = true;
            }
            // A copy: the callback may destroy this slot through its handle.
            auto callback = fn_;
            callback();
        });
        // A repeating timer gets at least one tick, as a zero interval would fire on every pass of
        // the event loop.
        timer_->start(std::max(interval, Duration(repeat ? 1 : 0)));
    }
    ~QtTimerSlot() override { release(); }

    void cancel() override { release(); }
    bool active() const override { return timer_ != nullptr && !fired_; }

private:
    // deleteLater, not delete: cancel may run inside the timer's own timeout.
    void release() {
        if (timer_) {
            timer_->stop();
            // The connected lambda holds this, and the timer outlives the slot until the event
            // loop deletes it. Clearing the pointer makes a second release, as in cancel followed
            // by destruction, do nothing.
            QObject::disconnect(timer_, nullptr, nullptr, nullptr);
            timer_->deleteLater();
            timer_ = nullptr;
        }
    }

    QTimer* timer_;
    bool repeat_;
    bool fired_ = false;
    std::function<void()> fn_;
};

}  // namespace

Timer SystemClock::singleShot(Duration delay, std::function<void()> fn) {
    return Timer(std::make_shared<QtTimerSlot>(delay, false, std::move(fn)));
}

Timer SystemClock::periodic(Duration interval, std::function<void()> fn) {
    return Timer(std::make_shared<QtTimerSlot>(interval, true, std::move(fn)));
}

}  // namespace lumora::core
