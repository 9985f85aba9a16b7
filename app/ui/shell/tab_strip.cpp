/*
 * Lays out the brand, a scrolling row of tabs and the gear button, and keeps the selected tab in
 * view. The row's layout is itself the list of tabs: arrange rewrites it after the home tab, and
 * tabs reads it back. reveal remembers its tab so that scrolling can be repeated once a pending
 * layout has changed the scroll range. Wheel events are caught on the scroll area's viewport and
 * turned into horizontal movement.
 */
#include "app/ui/shell/tab_strip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include "app/ui/shell/shell_tab.h"
#include "app/ui/widgets/brand_title.h"
#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

TabStrip::TabStrip(QWidget* parent)
    : QWidget(parent),
      home_(new ShellTab(Icon::home, QStringLiteral("Главная"))),
      row_(new QWidget),
      rowLayout_(new QHBoxLayout(row_)),
      scroll_(new QScrollArea),
      gear_(new QToolButton) {
    setObjectName(QStringLiteral("tab-strip"));
    setFixedHeight(52);
    home_->setObjectName(QStringLiteral("tab-home"));
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(4);
    rowLayout_->addWidget(home_);
    // The trailing stretch takes the spare width, keeping the tabs packed to the left. It is a
    // layout item too, so arrange removes it and adds it again.
    rowLayout_->addStretch(1);
    scroll_->setWidget(row_);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFixedHeight(40);
    // A plain mouse wheel scrolls the row sideways.
    scroll_->viewport()->installEventFilter(this);
    // A tab just added is placed only when the row is laid out again, which changes the range.
    connect(scroll_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // revealed_ is a QPointer, so a tab deleted since the last reveal reads as null here and
        // is skipped. A window resize that alters the range also brings the revealed tab back into
        // view.
        if (revealed_) {
            scroll_->ensureWidgetVisible(revealed_, 8, 0);
        }
    });

    gear_->setObjectName(QStringLiteral("settings-button"));
    gear_->setToolTip(QStringLiteral("Настройки"));
    gear_->setAccessibleName(QStringLiteral("settings-button"));
    gear_->setAutoRaise(true);
    gear_->setFixedSize(40, 40);
    gear_->setIconSize(QSize(22, 22));
    gear_->setCursor(Qt::PointingHandCursor);
    gear_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; } QToolButton:hover { "
                       "background: rgba(128,128,128,40); }"));

    auto* bar = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the children off the outline that paintEvent draws on the last
    // pixel row.
    bar->setContentsMargins(16, 0, 12, 1);
    bar->setSpacing(20);
    auto* brand = new BrandTitle;
    brand->setFixedWidth(112);
    bar->addWidget(brand, 0, Qt::AlignVCenter);
    bar->addWidget(scroll_, 1, Qt::AlignVCenter);
    bar->addWidget(gear_, 0, Qt::AlignVCenter);
    gear_->setIcon(tintedIcon(Icon::gear, 22, currentTheme().onSurface));
}

void TabStrip::arrange(const std::vector<ShellTab*>& tabs) {
    // Take everything after the home tab out, then put the tabs back in order.
    while (rowLayout_->count() > 1) {
        // takeAt hands over the layout item, which must be deleted; the tab widget itself survives
        // and stays a child of row_. Index 1 is taken each time because later items move down,
        // while index 0 remains the home tab.
        QLayoutItem* item = rowLayout_->takeAt(1);
        delete item;
    }
    for (ShellTab* tab : tabs) {
        tab->setParent(row_);
        rowLayout_->addWidget(tab);
        tab->show();
    }
    rowLayout_->addStretch(1);
}

std::vector<ShellTab*> TabStrip::tabs() const {
    std::vector<ShellTab*> out;
    for (int i = 0; i < rowLayout_->count(); ++i) {
        // The stretch has no widget, and qobject_cast of null gives null, so it drops out of the
        // result.
        if (auto* tab = qobject_cast<ShellTab*>(rowLayout_->itemAt(i)->widget())) {
            out.push_back(tab);
        }
    }
    return out;
}

void TabStrip::reveal(ShellTab* tab) {
    // Only a change of selection scrolls: the user's own scrolling stays put otherwise.
    if (tab == revealed_) {
        return;
    }
    // Stored before scrolling, because a tab that has not been laid out yet gets its real position
    // later, when the rangeChanged handler uses this pointer.
    revealed_ = tab;
    scroll_->ensureWidgetVisible(tab, 8, 0);
}

bool TabStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        QScrollBar* bar = scroll_->horizontalScrollBar();
        // A sideways delta wins over a vertical one. One notch down is usually y = -120, so a bar
        // at 200 moves to 320, to the right; setValue clamps at both ends.
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()));
        // Consumed, so the scroll area does not handle the same wheel step again.
        return true;
    }
    return false;
}

bool TabStrip::event(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        // The tinted icon has the old theme's colour baked in and must be rendered again.
        gear_->setIcon(tintedIcon(Icon::gear, 22, currentTheme().onSurface));
    }
    return QWidget::event(event);
}

void TabStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = currentTheme();
    p.fillRect(rect(), t.surface);
    p.fillRect(QRect(0, height() - 1, width(), 1), t.outline);
}

}  // namespace lumora::ui
