/*
 * Turns one-shot timers into a steady tick: each firing works out the delay to the next second
 * boundary from the clock, so a late firing does not shift the ones after it. The owner's show and
 * hide events, seen through an event filter, start and cancel the chain.
 */
#include "app/ui/widgets/second_ticker.h"

#include <QEvent>
#include <QWidget>

namespace lumora::ui {

core::Duration untilNextSecond(core::WallTime now, std::optional<core::WallTime> anchor) {
    using std::chrono::duration_cast;
    constexpr std::int64_t kSecond = 1000;
    std::int64_t ms = 0;
    if (anchor && *anchor > now) {
        // Shown times drop their fractions, so the text changes just after the time left
        // passes a whole second: tick a millisecond after that.
        ms = duration_cast<core::Duration>(*anchor - now).count() % kSecond + 1;
    } else {
        const auto since = duration_cast<core::Duration>(now.time_since_epoch()).count();
        // The double remainder keeps times before the epoch in range: -250 becomes 750, so the
        // delay is 250 ms.
        ms = kSecond - ((since % kSecond) + kSecond) % kSecond;
    }
    return core::Duration(ms <= 0 || ms > kSecond ? kSecond : ms);
}

SecondTicker::SecondTicker(core::Clock& clock, QWidget* owner,
                           std::function<void(core::WallTime)> tick)
    : QObject(owner), clock_(clock), owner_(owner), tick_(std::move(tick)) {
    owner->installEventFilter(this);
    // An owner already on screen sends no show event, so tick can run inside this constructor.
    if (owner->isVisible()) {
        _start();
    }
}

void SecondTicker::setAnchor(std::optional<core::WallTime> anchor) {
    if (anchor == anchor_) {
        return;
    }
    anchor_ = anchor;
    if (timer_.active()) {
        _schedule();
    }
}

bool SecondTicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_) {
        if (event->type() == QEvent::Show) {
            _start();
        } else if (event->type() == QEvent::Hide) {
            timer_.cancel();
        }
    }
    return false;
}

void SecondTicker::_start() {
    tick_(clock_.now());
    _schedule();
}

void SecondTicker::_schedule() {
    timer_ = clock_.singleShot(untilNextSecond(clock_.now(), anchor_), [this] { _fire(); });
}

// Scheduling comes first so that a tick which hides the owner cancels the new timer, and one which
// calls setAnchor() finds it active and moves it.
void SecondTicker::_fire() {
    _schedule();
    tick_(clock_.now());
}

}  // namespace lumora::ui
