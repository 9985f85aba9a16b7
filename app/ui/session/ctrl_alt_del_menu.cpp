#include "app/ui/session/ctrl_alt_del_menu.h"

#include <QEvent>
#include <QMenu>
#include <span>

#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {
namespace {

struct Entry {
    const char* value;
    Icon icon;
    const char* label;
};

constexpr Entry kDivider{nullptr, Icon::close, nullptr};

constexpr Entry kWindowsEntries[] = {
    {"taskmgr", Icon::taskList, "Диспетчер задач"}, {"lock", Icon::lock, "Заблокировать"},
    {"signout", Icon::signOut, "Выйти из системы"}, kDivider,
    {"reboot", Icon::restart, "Перезагрузить"},
};

// The same commands the way a Linux desktop names them, with its settings program, which
// the Linux row has no button of its own for.
constexpr Entry kLinuxEntries[] = {
    {"taskmgr", Icon::taskList, "Системный монитор"},
    {"lock", Icon::lock, "Заблокировать"},
    {"signout", Icon::signOut, "Выйти из системы"},
    {"settings", Icon::gear, "Параметры системы"},
    kDivider,
    {"reboot", Icon::restart, "Перезагрузить"},
};

QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

}  // namespace

CtrlAltDelMenu::CtrlAltDelMenu(support::DeviceSystem system, QWidget* parent)
    : QToolButton(parent), menu_(new QMenu(this)) {
    setAutomationId(this, QStringLiteral("ctrl-alt-del"));
    setText(QStringLiteral("Ctrl+Alt+Del"));
    setToolTip(QStringLiteral("Ctrl+Alt+Del"));
    setAutoRaise(true);
    setFixedHeight(40);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    useFont(this, 14, QFont::DemiBold);
    menu_->setObjectName(QStringLiteral("ctrl-alt-del-menu"));
    useFont(menu_, 14);
    const std::span<const Entry> entries = system == support::DeviceSystem::linuxDesktop
                                               ? std::span<const Entry>(kLinuxEntries)
                                               : std::span<const Entry>(kWindowsEntries);
    for (const Entry& e : entries) {
        if (e.value == nullptr) {
            menu_->addSeparator();
            continue;
        }
        QAction* action = menu_->addAction(QString::fromUtf8(e.label));
        action->setData(QString::fromLatin1(e.value));
        action->setProperty("icon-kind", static_cast<int>(e.icon));
    }
    connect(menu_, &QMenu::triggered, this,
            [this](QAction* action) { emit chosen(action->data().toString()); });
    connect(this, &QToolButton::clicked, this, &CtrlAltDelMenu::openMenu);
    // In a row's "⋯" menu it becomes this submenu.
    setProperty("overflowMenu", QVariant::fromValue(menu_));
    _restyle();
}

void CtrlAltDelMenu::openMenu() {
    if (!isEnabled()) {
        return;
    }
    menu_->popup(mapToGlobal(QPoint(0, height())));
}

void CtrlAltDelMenu::closeMenu() {
    menu_->close();
}

void CtrlAltDelMenu::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::EnabledChange) {
        _restyle();
    }
    QToolButton::changeEvent(event);
}

void CtrlAltDelMenu::_restyle() {
    // Setting a style sheet is itself a style change.
    if (restyling_) {
        return;
    }
    restyling_ = true;
    const Theme& t = currentTheme();
    QColor greyed = t.mutedText;
    greyed.setAlphaF(0.6);
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 0 10px; "
                                 "color: %1; background: transparent; }"
                                 "QToolButton:hover { background: rgba(128,128,128,40); }"
                                 "QToolButton:disabled { color: %2; }")
                      .arg(css(t.onSurface), css(greyed)));
    menu_->setStyleSheet(
        QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: "
                       "8px; padding: 6px 0; }"
                       "QMenu::item { min-height: 48px; padding: 0 20px 0 12px; }"
                       "QMenu::item:selected { background: %4; }"
                       "QMenu::icon { padding-left: 12px; }"
                       "QMenu::separator { height: 1px; background: %3; margin: 4px 0; }")
            .arg(css(t.surface), css(t.onSurface), css(t.outline), css(t.surfaceHigh)));
    for (QAction* action : menu_->actions()) {
        if (!action->isSeparator()) {
            action->setIcon(tintedIcon(static_cast<Icon>(action->property("icon-kind").toInt()), 20,
                                       t.onSurface));
        }
    }
    restyling_ = false;
}

}  // namespace lumora::ui
