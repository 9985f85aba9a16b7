#include "app/ui/widgets/icon_button.h"

#include <QEvent>

namespace lumora::ui {

IconButton::IconButton(Icon icon, const QString& label, Tint colour, QWidget* parent)
    : QToolButton(parent), icon_(icon), colour_(colour) {
    setToolTip(label);
    setAccessibleName(label);
    setAutoRaise(true);
    setFixedSize(40, 40);
    setIconSize(QSize(22, 22));
    setCursor(Qt::PointingHandCursor);
    // Keys belong to the session's picture, not to the toolbar.
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; background: transparent; }"
                       "QToolButton:hover { background: rgba(128,128,128,40); }"));
    _tint();
}

void IconButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::PaletteChange) {
        _tint();
    }
    QToolButton::changeEvent(event);
}

void IconButton::_tint() {
    QColor colour = colour_.resolve();
    if (!isEnabled()) {
        colour = currentTheme().mutedText;
        colour.setAlphaF(0.45);
    }
    // The same pixmap for every mode: the style must not grey it out a second time.
    const QPixmap pixmap = iconPixmap(icon_, 22, colour, 2.0);
    QIcon tinted;
    tinted.addPixmap(pixmap, QIcon::Normal);
    tinted.addPixmap(pixmap, QIcon::Disabled);
    setIcon(tinted);
}

}  // namespace lumora::ui
