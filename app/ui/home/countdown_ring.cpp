#include "app/ui/home/countdown_ring.h"

#include <QPainter>
#include <algorithm>

#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

CountdownRing::CountdownRing(QWidget* parent) : QWidget(parent) {
    setFixedSize(52, 52);
}

void CountdownRing::set(double fraction, const QString& label) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == fraction_ && label == label_) {
        return;
    }
    fraction_ = fraction;
    label_ = label;
    update();
}

QColor CountdownRing::arcColour() const {
    return fraction_ >= kWarnBelow ? currentTheme().accent : colors::kWarning;
}

void CountdownRing::paintEvent(QPaintEvent*) {
    const Theme& t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    p.setPen(QPen(t.outline, 5));
    p.drawEllipse(box);
    if (fraction_ > 0) {
        QPen arc(arcColour(), 5);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // From twelve o'clock, clockwise (negative in Qt's anticlockwise degrees).
        p.drawArc(box, 90 * 16, -int(std::lround(fraction_ * 360 * 16)));
    }
    p.setPen(t.onSurface);
    drawTabular(p, rect(), Qt::AlignHCenter, label_, themeFont(13, QFont::DemiBold));
}

}  // namespace lumora::ui
