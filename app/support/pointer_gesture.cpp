/*
 * Holds one press from down to up and delays its messages until the kind of press is known. Travel
 * decides on a drag during move; otherwise the time held decides at up.
 */
#include "app/support/pointer_gesture.h"

#include <cmath>

namespace lumora::support {

using protocol::Control;

void PointerGesture::down(PointF position, PointF point) {
    downPosition_ = position;
    downPoint_ = point;
    downTime_ = clock_.steadyNow();
    dragging_ = false;
}

std::vector<protocol::ControlMessage> PointerGesture::move(PointF position, PointF point) {
    if (!hasPress()) {
        return {};
    }
    if (dragging_) {
        return {Control::move(point.x, point.y)};
    }
    const double distance =
        std::hypot(position.x - downPosition_->x, position.y - downPosition_->y);
    if (distance < kSlop) {
        return {};
    }
    // The late "down" uses the original press point, so the drag takes hold of what was first
    // under the pointer.
    dragging_ = true;
    return {Control::down(downPoint_->x, downPoint_->y), Control::move(point.x, point.y)};
}

std::vector<protocol::ControlMessage> PointerGesture::up(PointF point) {
    if (!hasPress()) {
        return {};
    }
    const auto held = clock_.steadyNow() - *downTime_;
    const bool wasDragging = dragging_;
    // Copied out because cancel() clears the stored press.
    const PointF at = *downPoint_;
    cancel();
    if (wasDragging) {
        return {Control::up(point.x, point.y)};
    }
    if (held < kTapTime) {
        return {Control::tap(at.x, at.y)};
    }
    // From exactly 450 ms on, a still press is a long one.
    return {Control::down(at.x, at.y), Control::up(at.x, at.y)};
}

void PointerGesture::cancel() {
    downPosition_.reset();
    downPoint_.reset();
    downTime_.reset();
    dragging_ = false;
}

}  // namespace lumora::support
