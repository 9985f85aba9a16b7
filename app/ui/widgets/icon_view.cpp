/*
 * Paints one icon at a fixed size, resolving its tint at each painting so that a repaint picks up
 * the current theme.
 */
#include "app/ui/widgets/icon_view.h"

#include <QPainter>

namespace lumora::ui {

IconView::IconView(Icon icon, int size, Tint colour, QWidget* parent)
    : QWidget(parent), icon_(icon), size_(size), colour_(colour) {
    setFixedSize(size, size);
    // Clicks and hovering pass to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::setIcon(Icon icon) {
    icon_ = icon;
    update();
}

void IconView::setColour(Tint colour) {
    colour_ = colour;
    update();
}

void IconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, iconPixmap(icon_, size_, colour_.resolve(), devicePixelRatioF()));
}

}  // namespace lumora::ui
