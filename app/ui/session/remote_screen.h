#pragma once
// The session's remote picture on black, fitted whole into the widget (letterboxed, not
// smoothed), and the specialist's input over it: pointer through the pointer rules and
// keys through the key table, both only while the session can be controlled. It is the
// session's keyboard focus ("session-keyboard"): while controllable, Tab, Ctrl+C and
// every other key with a message go to the device and never to the window.

#include <QWidget>
#include <memory>
#include <optional>

#include "app/protocol/control.h"
#include "app/support/pointer_controller.h"
#include "app/support/support_session.h"
#include "core/clock.h"

namespace lumora::ui {

class RemoteScreen : public QWidget {
    Q_OBJECT
public:
    RemoteScreen(std::shared_ptr<support::SupportSession> session, core::Clock& clock,
                 QWidget* parent = nullptr);

    // Re-reads whether the session can be controlled (the cursor follows).
    void refresh();
    // Where the picture lies now, in this widget's pixels.
    QRectF pictureRect() const;

    // The message a key press sends now; nothing when the key is passed on.
    std::optional<protocol::ControlMessage> messageFor(const QKeyEvent& event) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::shared_ptr<support::SupportSession> session_;
    support::PointerController pointer_;
};

}  // namespace lumora::ui
