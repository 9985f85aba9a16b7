/*
 * Paints a pill-shaped chip whose fixed size comes from its font, text and optional icon. The size
 * hint and the painting use the same paddings and gap, so a change to one must be made in the
 * other.
 */
#include "app/ui/widgets/chip.h"

#include <QPainter>

namespace lumora::ui {
namespace {
constexpr int kIcon = 16;
constexpr int kPadX = 12;
constexpr int kGap = 6;
}  // namespace

Chip::Chip(const QString& text, std::optional<Icon> icon, QWidget* parent)
    : QWidget(parent), text_(text), icon_(icon) {
    useFont(this, 13, QFont::DemiBold);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    update();
}

QSize Chip::sizeHint() const {
    const int iconPart = icon_ ? kIcon + kGap : 0;
    // With an icon and a text 50 wide this gives 24 + 22 + 50 = 96.
    return {kPadX * 2 + iconPart + fontMetrics().horizontalAdvance(text_), 32};
}

void Chip::paintEvent(QPaintEvent*) {
    const Theme& t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the one-pixel border lies on whole pixels and is not clipped at the
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(t.outline, 1));
    p.setBrush(t.surface);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    int x = kPadX;
    if (icon_) {
        p.drawPixmap(x, (height() - kIcon) / 2,
                     iconPixmap(*icon_, kIcon, t.onSurface, devicePixelRatioF()));
        x += kIcon + kGap;
    }
    p.setPen(t.onSurface);
    p.drawText(QRect(x, 0, width() - x - kPadX, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace lumora::ui
