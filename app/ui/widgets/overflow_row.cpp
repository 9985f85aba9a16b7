/*
 * Fits controls into the row's width by hiding some of them, and builds a menu that stands in for
 * the hidden ones. Adding a control and resizing the row both run _fit(), which decides afresh
 * from the size hints which entries are out. The menu is not kept in step with that: _fillMenu()
 * rebuilds it from the out flags each time it is about to show, so it also picks up current names,
 * icons and enabled states.
 */
#include "app/ui/widgets/overflow_row.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <algorithm>

#include "app/ui/widgets/icon_button.h"

namespace lumora::ui {
namespace {

// Used by the layout and by _width(); the two must agree or _fit() would misjudge what fits.
constexpr int kSpacing = 4;

QString nameOf(const QAbstractButton* button) {
    for (const QString& name : {button->accessibleName(), button->text(), button->toolTip()}) {
        if (!name.isEmpty()) {
            return name;
        }
    }
    return button->objectName();
}

// isHidden() rather than isVisible(): an overflowed control is hidden itself, which makes its
// children invisible but not hidden, so its buttons are still found here.
QAbstractButton* buttonOf(QWidget* control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button;
    }
    for (auto* child : control->findChildren<QAbstractButton*>()) {
        if (!child->isHidden()) {
            return child;
        }
    }
    return nullptr;
}

}  // namespace

OverflowRow::OverflowRow(QWidget* parent)
    : QWidget(parent),
      layout_(new QHBoxLayout(this)),
      more_(new IconButton(Icon::more, QStringLiteral("Ещё"))),
      menu_(new QMenu(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    // Narrower than its controls is the point: the layout must not hold it wider.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    layout_->setSpacing(kSpacing);
    layout_->addStretch(1);
    layout_->addWidget(more_);
    more_->setObjectName(QStringLiteral("toolbar-more"));
    more_->hide();
    connect(menu_, &QMenu::aboutToShow, this, &OverflowRow::_fillMenu);
    connect(more_, &QToolButton::clicked, this,
            [this] { menu_->popup(more_->mapToGlobal(QPoint(0, more_->height()))); });
}

void OverflowRow::add(QWidget* control, int rank) {
    // The layout holds the stretch first and the "⋯" button last, so count() - 1 is the place just
    // before that button.
    layout_->insertWidget(layout_->count() - 1, control);
    entries_.push_back({control, rank});
    _fit();
}

std::vector<QWidget*> OverflowRow::overflowed() const {
    std::vector<QWidget*> out;
    for (const Entry& e : entries_) {
        if (e.out) {
            out.push_back(e.control);
        }
    }
    return out;
}

// The width the shown controls need at their size hints, with gaps only between neighbours: widths
// of 40, 50 and 60 give 150 + 2 * 4 = 158.
int OverflowRow::_width(bool withMore) const {
    int width = 0;
    int shown = 0;
    for (const Entry& e : entries_) {
        if (!e.out && !e.control->isHidden()) {
            width += e.control->sizeHint().width();
            ++shown;
        }
    }
    if (withMore) {
        width += more_->sizeHint().width();
        ++shown;
    }
    return width + kSpacing * std::max(0, shown - 1);
}

int OverflowRow::_height() const {
    int height = more_->sizeHint().height();
    for (const Entry& e : entries_) {
        height = std::max(height, e.control->sizeHint().height());
    }
    return height;
}

QSize OverflowRow::sizeHint() const {
    return {_width(false), _height()};
}

// Lets a parent layout squeeze the row down to the "⋯" button alone.
QSize OverflowRow::minimumSizeHint() const {
    return {more_->sizeHint().width(), _height()};
}

void OverflowRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _fit();
}

void OverflowRow::_fit() {
    // Showing and hiding controls below can lead to another resize; the flag stops a nested call
    // from changing entries_ halfway through.
    if (fitting_) {
        return;
    }
    fitting_ = true;
    // Everything back in, then out again from the lowest rank until the rest fits.
    for (Entry& e : entries_) {
        if (e.out) {
            e.out = false;
            e.control->show();
        }
    }
    bool any = false;
    // Once one control is out, the "⋯" button's own width counts too, which may push out a further
    // control.
    while (_width(any) > width()) {
        auto next = entries_.rend();
        // Going from the right with a strict comparison keeps the first of equals: with ranks 0,
        // 1, 0 the last control leaves, then the first, then the middle one.
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (!it->out && !it->control->isHidden() &&
                (next == entries_.rend() || it->rank < next->rank)) {
                next = it;
            }
        }
        // Nothing is left to take out, so the loop must end even if the "⋯" button alone is too
        // wide.
        if (next == entries_.rend()) {
            break;
        }
        next->out = true;
        next->control->hide();
        any = true;
    }
    more_->setVisible(any);
    fitting_ = false;
}

void OverflowRow::_fillMenu() {
    menu_->clear();
    for (const Entry& e : entries_) {
        if (!e.out) {
            continue;
        }
        if (auto* sub = e.control->property("overflowMenu").value<QMenu*>()) {
            sub->setTitle(nameOf(buttonOf(e.control)));
            menu_->addMenu(sub)->setEnabled(e.control->isEnabled());
            continue;
        }
        QAbstractButton* button = buttonOf(e.control);
        if (button == nullptr) {
            continue;
        }
        QAction* action = menu_->addAction(button->icon(), nameOf(button));
        action->setEnabled(button->isEnabled() && e.control->isEnabled());
        // Hidden buttons still click: the menu stands in for them.
        connect(action, &QAction::triggered, button, &QAbstractButton::click);
    }
}

}  // namespace lumora::ui
