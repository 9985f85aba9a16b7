/*
 * Paints a switch over QAbstractButton, which keeps the checked state and handles clicks and keys.
 * Each paint takes its colours from the current theme.
 */
#include "app/ui/widgets/toggle_switch.h"

#include <QPainter>

#include "app/ui/widgets/theme.h"

namespace lumora::ui {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const Theme& t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? t.accent : t.disabledFill);
    } else {
        p.setPen(QPen(t.outline, 1.5));
        p.setBrush(t.surfaceHighest);
    }
    p.drawRoundedRect(track, radius, radius);
    // At 46 by 26 the track is 44 by 24 from (1, 1) and the thumb 16 across, 4 pixels inside it:
    // its left side is at 5 when off and at 45 - 4 - 16 = 25 when on.
    const double d = track.height() - 8;
    const double x = isChecked() ? track.right() - 4 - d : track.left() + 4;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? t.onAccent : t.mutedText);
    p.drawEllipse(QRectF(x, track.top() + 4, d, d));
    if (hasFocus()) {
        p.setPen(QPen(t.fieldFocus, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

}  // namespace lumora::ui
