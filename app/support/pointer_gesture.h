#pragma once
// Tells a tap from a long press from a drag for one pointer press, and yields the control
// messages each step produces.

#include <optional>
#include <vector>

#include "app/protocol/control.h"
#include "app/support/pointer_geometry.h"
#include "core/clock.h"

namespace lumora::support {

class PointerGesture {
public:
    static constexpr double kSlop = 6;  // logical pixels before a press becomes a drag
    static constexpr core::Duration kTapTime{450};

    explicit PointerGesture(const core::Clock& clock) : clock_(clock) {}

    bool hasPress() const { return downTime_.has_value(); }
    bool dragging() const { return dragging_; }

    // Starts a press; sends nothing until it is known what the press is.
    void down(PointF position, PointF point);
    // Nothing, a "move" while dragging, or "down" at the press point and "move" once the
    // press has travelled the slop.
    std::vector<protocol::ControlMessage> move(PointF position, PointF point);
    // Ends the press: "up" at point after a drag, a "tap" at the press point when quick,
    // otherwise "down" and "up" at the press point.
    std::vector<protocol::ControlMessage> up(PointF point);
    void cancel();

private:
    const core::Clock& clock_;
    std::optional<PointF> downPosition_;
    std::optional<PointF> downPoint_;
    std::optional<core::SteadyTime> downTime_;
    bool dragging_ = false;
};

}  // namespace lumora::support
