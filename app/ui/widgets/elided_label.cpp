/*
 * Paints one line of text, cut to the current width at painting time while the full text stays
 * stored. The size hint asks for the whole text, but the minimum is just an ellipsis, so a layout
 * can narrow the label.
 */
#include "app/ui/widgets/elided_label.h"

#include <QPainter>

namespace lumora::ui {

ElidedLabel::ElidedLabel(const QString& text, Tint colour, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColour(Tint colour) {
    colour_ = colour;
    update();
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text_, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics m = fontMetrics();
    // The extra pixel leaves slack, so the text is not cut at its own preferred width.
    return {m.horizontalAdvance(text_) + 1, m.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 1, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(colour_.resolve());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

}  // namespace lumora::ui
