#include "app/ui/session/remote_screen.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "app/protocol/key_names.h"
#include "app/support/pointer_geometry.h"
#include "app/ui/widgets/automation.h"
#include "platform/physical_key.h"

namespace lumora::ui {
namespace {

// One wheel notch (120 eighths of a degree) is one notch on the device, which counts
// 100 logical pixels as a notch.
constexpr double kPixelsPerNotch = 100;

support::PointF pointOf(const QPointF& p) {
    return {p.x(), p.y()};
}

int buttonBits(Qt::MouseButtons buttons) {
    int bits = 0;
    if (buttons & Qt::LeftButton) {
        bits |= support::kPrimaryButton;
    }
    if (buttons & Qt::RightButton) {
        bits |= support::kSecondaryButton;
    }
    if (buttons & Qt::MiddleButton) {
        bits |= support::kMiddleButton;
    }
    return bits;
}

support::PointerKind kindOf(const QPointerEvent& event) {
    switch (event.pointerType()) {
        case QPointingDevice::PointerType::Finger:
            return support::PointerKind::Touch;
        case QPointingDevice::PointerType::Pen:
        case QPointingDevice::PointerType::Eraser:
            return support::PointerKind::Stylus;
        default:
            return support::PointerKind::Mouse;
    }
}

}  // namespace

RemoteScreen::RemoteScreen(std::shared_ptr<support::SupportSession> session, core::Clock& clock,
                           QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      pointer_(clock, support::PointerController::Hooks{
                          .send = [s = session_.get()](
                                      const protocol::ControlMessage& m) { return s->send(m); },
                          .contentSize = [s = session_.get()] { return s->videoSize(); },
                          .canControl = [s = session_.get()] { return s->canControl(); },
                          .requestFocus = [this] { setFocus(Qt::MouseFocusReason); },
                      }) {
    setAutomationId(this, QStringLiteral("session-keyboard"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(session_.get(), &support::SupportSession::frameArrived, this, [this] { update(); });
    refresh();
}

void RemoteScreen::refresh() {
    setCursor(pointer_.precisionCursor() ? Qt::CrossCursor : Qt::ArrowCursor);
    update();
}

QRectF RemoteScreen::pictureRect() const {
    const support::RectF r = support::containRect(
        {static_cast<double>(width()), static_cast<double>(height())}, session_->videoSize());
    return QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom));
}

void RemoteScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    // Only the newest frame exists to be drawn: the renderer keeps the last one and a
    // burst of frames coalesces into one repaint. Without a stream (waiting, rebooting,
    // ended) the last picture is stale and stays black, as the notes over it expect.
    rtc::VideoRenderer& renderer = session_->renderer();
    const QImage frame = renderer.hasSource() ? renderer.latestFrame() : QImage();
    if (!frame.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(pictureRect(), frame);
    }
}

void RemoteScreen::resizeEvent(QResizeEvent* event) {
    pointer_.setBox({static_cast<double>(width()), static_cast<double>(height())});
    QWidget::resizeEvent(event);
}

std::optional<protocol::ControlMessage> RemoteScreen::messageFor(const QKeyEvent& event) const {
    if (!session_->canControl()) {
        return std::nullopt;
    }
    const QString text = event.text();
    const Qt::KeyboardModifiers mods = event.modifiers();
    return protocol::controlForKey(
        event.key(), text.isEmpty() ? std::nullopt : std::optional(text.toStdString()),
        mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::AltModifier),
        mods.testFlag(Qt::ShiftModifier), mods.testFlag(Qt::MetaModifier),
        platform::usLatinOfKey(event.nativeScanCode(), event.nativeVirtualKey()));
}

bool RemoteScreen::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // A key meant for the device must not fire one of the window's shortcuts.
            if (messageFor(*static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
            break;
        case QEvent::KeyPress:
            // Straight to the handler: the base would take Tab for moving the focus.
            if (session_->canControl()) {
                keyPressEvent(static_cast<QKeyEvent*>(event));
                return event->isAccepted();
            }
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void RemoteScreen::keyPressEvent(QKeyEvent* event) {
    const auto message = messageFor(*event);
    if (!message) {
        event->ignore();
        return;
    }
    session_->send(*message);
    event->accept();
}

void RemoteScreen::keyReleaseEvent(QKeyEvent* event) {
    event->ignore();
}

void RemoteScreen::mousePressEvent(QMouseEvent* event) {
    pointer_.press(pointOf(event->position()), kindOf(*event), buttonBits(event->buttons()));
    event->accept();
}

void RemoteScreen::mouseMoveEvent(QMouseEvent* event) {
    pointer_.move(pointOf(event->position()));
    event->accept();
}

void RemoteScreen::mouseReleaseEvent(QMouseEvent* event) {
    // The press began a gesture only when exactly one button was down; the gesture ends
    // when the last one comes up.
    if (event->buttons() == Qt::NoButton) {
        pointer_.release(pointOf(event->position()));
    }
    event->accept();
}

void RemoteScreen::wheelEvent(QWheelEvent* event) {
    const support::PointF at = pointOf(event->position());
    if (!event->pixelDelta().isNull() && event->phase() != Qt::NoScrollPhase) {
        // A trackpad's fingers; Qt's sign is the content's movement, the pan's is the
        // fingers'.
        pointer_.pan(at, event->pixelDelta().y());
    } else {
        pointer_.wheel(at, -event->angleDelta().y() * kPixelsPerNotch / 120.0);
    }
    event->accept();
}

void RemoteScreen::focusOutEvent(QFocusEvent* event) {
    // A press whose release goes elsewhere (a popup took the pointer) ends as cancelled.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) {
        pointer_.cancel();
    }
    QWidget::focusOutEvent(event);
}

}  // namespace lumora::ui
