#include "app/ui/widgets/drop_down.h"

#include <QPainter>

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
}

void DropDown::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter p(this);
    const QColor colour = isEnabled() ? currentTheme().onSurface : currentTheme().mutedText;
    p.drawPixmap(width() - kChevron - 10, (height() - kChevron) / 2,
                 iconPixmap(Icon::chevronDown, kChevron, colour, devicePixelRatioF()));
}

}  // namespace lumora::ui
