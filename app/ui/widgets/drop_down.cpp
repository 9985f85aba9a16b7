#include "app/ui/widgets/drop_down.h"

#include <QPainter>
#include <QWheelEvent>

#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

namespace {
constexpr int kChevron = 18;
}  // namespace

DropDown::DropDown(QWidget* parent) : QComboBox(parent) {
    useFont(this, 14);
    setMinimumHeight(40);
    setCursor(Qt::PointingHandCursor);
    // Not WheelFocus: a wheel turned over it would take the focus and then the choice.
    setFocusPolicy(Qt::StrongFocus);
}

void DropDown::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter p(this);
    const QColor colour = isEnabled() ? currentTheme().onSurface : currentTheme().mutedText;
    p.drawPixmap(width() - kChevron - 10, (height() - kChevron) / 2,
                 iconPixmap(Icon::chevronDown, kChevron, colour, devicePixelRatioF()));
}

void DropDown::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        event->ignore();  // on to the scroll area around it
        return;
    }
    QComboBox::wheelEvent(event);
}

}  // namespace lumora::ui
