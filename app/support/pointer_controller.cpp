#include "app/support/pointer_controller.h"

#include <algorithm>
#include <cmath>

namespace lumora::support {

using protocol::Control;

namespace {
// Keeps a drag that leaves the picture pinned just inside its right and bottom edges.
constexpr double kEdgeInset = 0.001;
}  // namespace

PointerController::PointerController(const core::Clock& clock, Hooks hooks)
    : clock_(clock), hooks_(std::move(hooks)), gesture_(clock) {}

SizeF PointerController::content() const {
    return hooks_.contentSize ? hooks_.contentSize() : SizeF{};
}

void PointerController::send(const protocol::ControlMessage& message) {
    if (hooks_.send) {
        hooks_.send(message);
    }
}

// An 800x600 box with 1600x900 content shows the picture from y = 75 to 525, so a drag at y = 700
// is treated as 524.999. An empty picture still gives none.
std::optional<PointF> PointerController::pinned(PointF position) const {
    const SizeF c = content();
    const RectF r = containRect(box_, c);
    // std::clamp needs lo <= hi, which an empty picture does not give.
    const PointF p{std::max(r.left, std::min(position.x, r.right - kEdgeInset)),
                   std::max(r.top, std::min(position.y, r.bottom - kEdgeInset))};
    return normalisePoint(p, box_, c);
}

void PointerController::press(PointF position, PointerKind kind, int buttons) {
    // A press starts afresh: a move held back from a drag whose release never came (or
    // came without control) must not lead this gesture.
    pendingMove_.reset();
    if (!_controlHeld()) {
        return;
    }
    if (hooks_.requestFocus) {
        hooks_.requestFocus();
    }
    const auto n = normalisePoint(position, box_, content());
    if (!n) {
        return;
    }
    const bool mouse = kind == PointerKind::Mouse;
    if (mouse && buttons == kSecondaryButton) {
        send(Control::rclick(n->x, n->y));
    } else if (!mouse || buttons == kPrimaryButton) {
        gesture_.down(position, *n);
    }
}

void PointerController::move(PointF position) {
    if (!_controlHeld() || !gesture_.hasPress()) {
        return;
    }
    const auto n = pinned(position);
    if (!n) {
        return;
    }
    const auto messages = gesture_.move(position, *n);
    const core::SteadyTime now = clock_.steadyNow();
    for (const auto& message : messages) {
        const bool isMove = message.value("t", "") == "move";
        if (isMove && lastMoveSent_ &&
            std::chrono::duration_cast<core::Duration>(now - *lastMoveSent_) < kMoveInterval) {
            pendingMove_ = message;
            continue;
        }
        if (isMove) {
            lastMoveSent_ = now;
            pendingMove_.reset();
        }
        send(message);
    }
}

void PointerController::release(PointF position) {
    if (!_controlHeld() || !gesture_.hasPress()) {
        return;
    }
    const auto n = pinned(position);
    if (pendingMove_) {
        send(*pendingMove_);
        pendingMove_.reset();
    }
    const PointF at = n.value_or(PointF{0.5, 0.5});
    for (const auto& message : gesture_.up(at)) {
        send(message);
    }
}

bool PointerController::_controlHeld() {
    if (enabled()) {
        return true;
    }
    // Control went: the gesture under way and its held-back move go with it.
    cancel();
    return false;
}

void PointerController::cancel() {
    gesture_.cancel();
    // A move held back from the cancelled drag must not lead a later press.
    pendingMove_.reset();
}

void PointerController::wheel(PointF position, double dy) {
    if (!enabled()) {
        return;
    }
    const auto n = normalisePoint(position, box_, content());
    if (!n || dy == 0) {
        return;
    }
    send(Control::scroll(n->x, n->y, dy));
}

void PointerController::pan(PointF position, double panDy) {
    if (!enabled()) {
        return;
    }
    const auto n = normalisePoint(position, box_, content());
    if (!n || std::abs(panDy) < 1) {
        return;
    }
    // The sign flips and the distance doubles: a panDy of 10 scrolls by -20.
    send(Control::scroll(n->x, n->y, -2 * panDy));
}

}  // namespace lumora::support
