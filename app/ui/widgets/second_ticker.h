#pragma once
// Calls its owner back once a second while the owner is visible, on the injected clock.
// With an anchor (a deadline) the ticks fall on the whole seconds of the time left, so a
// countdown computed from the clock at each tick never repeats or skips a second;
// without one they fall on the wall clock's whole seconds.

#include <QObject>
#include <functional>
#include <optional>

#include "core/clock.h"

class QWidget;

namespace lumora::ui {

class SecondTicker : public QObject {
    Q_OBJECT
public:
    // tick gets the clock's time; it runs once whenever the owner is shown, then every
    // second until the owner is hidden or destroyed.
    SecondTicker(core::Clock& clock, QWidget* owner, std::function<void(core::WallTime)> tick);

    void setAnchor(std::optional<core::WallTime> anchor);
    bool running() const { return timer_.active(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _start();
    void _schedule();
    void _fire();

    core::Clock& clock_;
    QWidget* owner_;
    std::function<void(core::WallTime)> tick_;
    std::optional<core::WallTime> anchor_;
    core::Timer timer_;
};

// The delay from now to just past the next whole second of the time left before anchor
// (or to the wall clock's next whole second without one); between 1 ms and 1 s.
core::Duration untilNextSecond(core::WallTime now, std::optional<core::WallTime> anchor);

}  // namespace lumora::ui
