#pragma once
// The session view's pointer rules without a screen: presses, moves, releases, wheel and
// trackpad over the video area become control messages, with moves limited to one per 33 ms.

#include <functional>
#include <optional>

#include "app/protocol/control.h"
#include "app/support/pointer_geometry.h"
#include "app/support/pointer_gesture.h"
#include "core/clock.h"

namespace lumora::support {

enum class PointerKind { Mouse, Touch, Stylus };

// Button bits of a pointer event.
inline constexpr int kPrimaryButton = 1;
inline constexpr int kSecondaryButton = 2;
inline constexpr int kMiddleButton = 4;

class PointerController {
public:
    static constexpr core::Duration kMoveInterval{33};

    struct Hooks {
        // The session's send; false when the message was dropped.
        std::function<bool(const protocol::ControlMessage&)> send;
        // The session's videoSize, read on every event.
        std::function<SizeF()> contentSize;
        // Whether the session can be controlled; while false only cancel has an effect.
        std::function<bool()> canControl;
        // Gives the view's keyboard focus node the focus; may be empty.
        std::function<void()> requestFocus;
    };

    PointerController(const core::Clock& clock, Hooks hooks);

    // The video area's size as laid out.
    void setBox(SizeF box) { box_ = box; }
    SizeF box() const { return box_; }

    void press(PointF position, PointerKind kind, int buttons);
    void move(PointF position);
    void release(PointF position);
    void cancel();
    // dy in logical pixels, positive when scrolling down.
    void wheel(PointF position, double dy);
    // One pan-and-zoom update of a trackpad; panDy is this update's vertical movement.
    void pan(PointF position, double panDy);

    // The cross-hair cursor over the picture while the session can be controlled.
    bool precisionCursor() const { return enabled(); }
    bool hasPendingMove() const { return pendingMove_.has_value(); }

private:
    const core::Clock& clock_;
    Hooks hooks_;
    SizeF box_;
    PointerGesture gesture_;
    std::optional<core::SteadyTime> lastMoveSent_;  // none: the first move always goes out
    std::optional<protocol::ControlMessage> pendingMove_;

    bool enabled() const { return hooks_.canControl && hooks_.canControl(); }
    // enabled(), and when not, forgets the gesture under way.
    bool _controlHeld();
    SizeF content() const;
    std::optional<PointF> pinned(PointF position) const;
    void send(const protocol::ControlMessage& message);
};

}  // namespace lumora::support
