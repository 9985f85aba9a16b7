/*
 * Draws a three-quarter arc whose start angle comes from an endlessly looping animation. The
 * animation runs only between the show and hide events, so a hidden spinner causes no repaints.
 */
#include "app/ui/widgets/spinner.h"

#include <QPainter>
#include <QVariantAnimation>

namespace lumora::ui {

Spinner::Spinner(int size, double stroke, Tint colour, QWidget* parent)
    : QWidget(parent),
      size_(size),
      stroke_(stroke),
      colour_(colour),
      turn_(new QVariantAnimation(this)) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // An animation of the toolkit, not a timer of the application: it only repaints.
    turn_->setStartValue(0.0);
    // 360 degrees looks the same as 0, so the loop restarts without a jump.
    turn_->setEndValue(360.0);
    turn_->setDuration(1000);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::showEvent(QShowEvent* event) {
    turn_->start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    turn_->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour_.resolve(), stroke_);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The pen straddles the arc's line, so half the stroke plus half a pixel for smoothing must
    // stay inside: a stroke of 3 gives an inset of 2.
    const double inset = stroke_ / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Angle 0 starts at twelve o'clock and, with the negative span, runs clockwise to nine; angle
    // 90 starts at three.
    const double angle = turn_->currentValue().toDouble();
    // Qt counts angles anticlockwise in sixteenths of a degree.
    p.drawArc(box, int((90 - angle) * 16), int(-270 * 16));
}

}  // namespace lumora::ui
