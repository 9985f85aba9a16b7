/*
 * Builds a tab from an icon, a width-limited title and an optional close button, and paints the
 * accent fill behind them when selected. The selected flag drives both the fill and the ink:
 * setSelected changes it, then recolours the children and repaints. Style and palette changes lead
 * to the same recolouring, so the tab follows a theme switch without being rebuilt. Selection is
 * not changed by a press; the tab just emits a signal and its owner calls setSelected.
 */
#include "app/ui/shell/shell_tab.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "app/ui/widgets/elided_label.h"
#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

ShellTab::ShellTab(Icon icon, const QString& title, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      icon_(new IconView(icon, 18, &Theme::onSurface)),
      title_(new ElidedLabel(title, &Theme::onSurface)) {
    useFont(title_, 14, QFont::DemiBold);
    title_->setMaximumWidth(kMaxTitleWidth);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The right margin is tighter with a close button, whose 24-pixel box already has space around
    // its 14-pixel icon.
    row->setContentsMargins(12, 0, onClose ? 6 : 14, 0);
    row->setSpacing(8);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    if (onClose) {
        close_ = new QToolButton;
        close_->setObjectName(QStringLiteral("tab-close"));
        close_->setToolTip(QStringLiteral("Закрыть"));
        close_->setAccessibleName(QStringLiteral("Закрыть"));
        close_->setAutoRaise(true);
        close_->setFixedSize(24, 24);
        close_->setIconSize(QSize(14, 14));
        close_->setCursor(Qt::PointingHandCursor);
        // Closing by mouse must not pull keyboard focus away from the widget the user is working
        // in.
        close_->setFocusPolicy(Qt::NoFocus);
        close_->setStyleSheet(QStringLiteral(
            "QToolButton { border: none; border-radius: 12px; background: transparent; } "
            "QToolButton:hover { background: rgba(128,128,128,60); }"));
        // The callback is moved from here, so the tests of onClose above have to come first.
        connect(close_, &QToolButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
        row->addWidget(close_, 0, Qt::AlignVCenter);
    }
    _recolour();
}

void ShellTab::set(Icon icon, const QString& title) {
    icon_->setIcon(icon);
    title_->setText(title);
    title_->setToolTip(title);
}

void ShellTab::setSelected(bool selected) {
    if (selected_ == selected) {
        return;
    }
    selected_ = selected;
    _recolour();
    update();
}

Icon ShellTab::icon() const {
    return icon_->icon();
}
QString ShellTab::title() const {
    return title_->text();
}

void ShellTab::_recolour() {
    const Tint ink = selected_ ? Tint(&Theme::onAccent) : Tint(&Theme::onSurface);
    icon_->setColour(ink);
    title_->setColour(ink);
    if (close_ != nullptr) {
        // The icon is rendered with a resolved colour, so it has to be made again whenever the ink
        // or the theme changes.
        close_->setIcon(tintedIcon(Icon::close, 14, ink.resolve()));
    }
}

bool ShellTab::event(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        _recolour();
    }
    return QWidget::event(event);
}

void ShellTab::paintEvent(QPaintEvent*) {
    if (!selected_) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentTheme().accent);
    p.drawRoundedRect(rect(), 8, 8);
}

void ShellTab::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Emitted on press, not release. The base handler still runs afterwards, so a directly
        // connected slot must not delete this tab on the spot; deleteLater() is fine.
        emit tapped();
    }
    QWidget::mousePressEvent(event);
}

}  // namespace lumora::ui
