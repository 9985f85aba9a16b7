/*
 * Builds the bar above a session's picture once, with a set of buttons chosen by the device's
 * system, and from then on only shows, hides, enables or disables them. A click is passed to the
 * matching handler, and nothing is sent from here. refresh must be called when the session
 * changes, as the bar does not listen to the session itself. The buttons that need control of the
 * device are gathered in controlled_, which serves both refresh and commands.
 */
#include "app/ui/session/session_toolbar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include "app/ui/session/countdown_chip.h"
#include "app/ui/session/ctrl_alt_del_menu.h"
#include "app/ui/session/recording_control.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/elided_label.h"
#include "app/ui/widgets/icon_button.h"
#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/overflow_row.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {
namespace {

struct ActionButton {
    Icon icon;
    const char* label;
    const char* action;
};

constexpr int kKeepLongest = 1;

// The buttons appear in this order. The labels hold Cyrillic and are read as UTF-8, while the
// action names are plain ASCII.
constexpr ActionButton kAndroidNavigation[] = {
    {Icon::back, "Назад", "back"},
    {Icon::circle, "Домой", "home"},
    {Icon::square, "Недавние", "recents"},
    {Icon::bell, "Уведомления", "notifications"},
};

}  // namespace

// The system is read once, so the buttons stay the same for the toolbar's life. system_ is
// declared before deviceIcon_ in the class and is therefore already set when the icon is picked.
SessionToolbar::SessionToolbar(support::SupportSession& session, core::Clock& clock,
                               Handlers handlers, QWidget* parent)
    : QWidget(parent),
      session_(session),
      system_(support::deviceSystemOf(session.started())),
      deviceIcon_(
          new IconView(system_ == support::DeviceSystem::android ? Icon::phone : Icon::desktop, 20,
                       &Theme::onSurface)),
      name_(
          new ElidedLabel(QString::fromStdString(session.started().deviceName), &Theme::onSurface)),
      chip_(new CountdownChip(clock)),
      row_(new OverflowRow),
      recording_(new RecordingControl(session, clock, handlers.toggleRecording)),
      disconnect_(makeButton(QStringLiteral("Отключить"), ButtonVariant::primary)) {
    setObjectName(QStringLiteral("session-toolbar"));
    useFont(name_, 15, QFont::DemiBold);

    auto* group = new QWidget;
    group->setMaximumWidth(420);
    auto* groupRow = new QHBoxLayout(group);
    groupRow->setContentsMargins(0, 0, 0, 0);
    groupRow->setSpacing(10);
    groupRow->addWidget(deviceIcon_, 0, Qt::AlignVCenter);
    groupRow->addWidget(name_, 1, Qt::AlignVCenter);
    groupRow->addWidget(chip_, 0, Qt::AlignVCenter);

    // Recording stays in the row longest: a hidden recorder is one nobody knows runs.
    row_->add(recording_, kKeepLongest);
    // Adds a button to the row and to controlled_ together; a button missing from controlled_
    // would stay enabled without control and be absent from commands. The click captures copies of
    // the handler and the name, because both are gone once the constructor returns.
    auto addAction = [&](Icon icon, const QString& label, const QString& name) {
        auto* button = new IconButton(icon, label);
        connect(button, &QToolButton::clicked, this,
                [action = handlers.action, name] { action(name); });
        row_->add(button);
        controlled_.push_back(button);
    };
    // Called for Windows and Linux only, so menu_ stays null on other systems and must be checked
    // before use.
    auto addMenu = [&] {
        menu_ = new CtrlAltDelMenu(system_);
        connect(menu_, &CtrlAltDelMenu::chosen, this, handlers.ctrlAltDel);
        row_->add(menu_);
        controlled_.push_back(menu_);
    };
    auto addSettings = [&] {
        // Not the app's gear beside it: this one opens the settings on the device.
        addAction(Icon::deviceSettings, QStringLiteral("Параметры устройства"),
                  QStringLiteral("settings"));
    };
    switch (system_) {
        case support::DeviceSystem::android:
            for (const ActionButton& b : kAndroidNavigation) {
                addAction(b.icon, QString::fromUtf8(b.label), QString::fromLatin1(b.action));
            }
            addSettings();
            addAction(Icon::power, QStringLiteral("Ctrl+Alt+Del (меню питания)"),
                      QStringLiteral("power"));
            break;
        case support::DeviceSystem::windows:
            addSettings();
            addMenu();
            break;
        case support::DeviceSystem::linuxDesktop:
            addMenu();  // the system settings are in its menu
            break;
        case support::DeviceSystem::unknown:
            break;  // nothing is offered that the device may not be able to do
    }
    // Restart comes last in the row. For an unknown system controlled_ stays empty and the row
    // holds the recording control alone.
    if (system_ != support::DeviceSystem::unknown) {
        auto* reboot = new IconButton(Icon::restart, QStringLiteral("Перезагрузить устройство"));
        connect(reboot, &QToolButton::clicked, this, handlers.reboot);
        row_->add(reboot);
        controlled_.push_back(reboot);
    }

    disconnect_->setObjectName(QStringLiteral("session-disconnect"));
    // Set like every other toolbar control's name rather than left to Qt's fallback to the text.
    disconnect_->setAccessibleName(disconnect_->text());
    // A click must not take the keyboard focus from the picture, where keys go to the device.
    disconnect_->setFocusPolicy(Qt::NoFocus);
    disconnect_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #E84141; color: white; min-height: 40px; padding: 0 16px; }"
        "QPushButton:hover { background: #D23A3A; }"));
    setButtonIcon(disconnect_, Icon::close, QColor(Qt::white));
    connect(disconnect_, &QPushButton::clicked, this, handlers.disconnect);

    auto* bar = new QHBoxLayout(this);
    // The bottom margin is one pixel larger than the top one, which makes up for the outline that
    // paintEvent draws along the lower edge.
    bar->setContentsMargins(16, 8, 12, 9);
    bar->setSpacing(16);
    bar->addWidget(group, 0, Qt::AlignVCenter);
    bar->addWidget(row_, 1, Qt::AlignVCenter);
    // Takes the row's room once the row is hidden (an ended session), so the name stays left.
    bar->addStretch(0);
    bar->addWidget(disconnect_, 0, Qt::AlignVCenter);
    refresh();
}

// Two separate conditions apply. The end of the session hides the chip, the row and the disconnect
// button, while a loss of control only disables the buttons in controlled_. Disconnecting
// therefore stays possible while the session waits or the device reboots, and the recording
// control follows its own rules.
void SessionToolbar::refresh() {
    const bool ended = session_.phase() == support::SessionPhase::ended;
    const bool control = session_.canControl();
    // The chip needs a deadline to count down to, so a session without one shows no chip.
    chip_->setVisible(!ended && session_.deadline().has_value());
    chip_->setDeadline(session_.deadline());
    row_->setVisible(!ended);
    disconnect_->setVisible(!ended);
    recording_->refresh();
    for (QAbstractButton* button : controlled_) {
        button->setEnabled(control);
    }
    // Disabling the menu's button does not by itself take back a menu that is already open, so it
    // is closed here.
    if (!control && menu_ != nullptr) {
        menu_->closeMenu();
    }
}

// Buttons moved into the overflow menu are listed too, since controlled_ is copied whole. For
// Windows the result is the recording button or pill, settings, the Ctrl+Alt+Del menu and restart.
std::vector<QAbstractButton*> SessionToolbar::commands() const {
    if (row_->isHidden()) {
        return {};
    }
    std::vector<QAbstractButton*> out;
    out.push_back(recording_->pill()->isHidden()
                      ? static_cast<QAbstractButton*>(recording_->recordButton())
                      : recording_->pill());
    out.insert(out.end(), controlled_.begin(), controlled_.end());
    return out;
}

QString SessionToolbar::deviceName() const {
    return name_->text();
}

void SessionToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = currentTheme();
    p.fillRect(rect(), t.surface);
    p.fillRect(QRect(0, height() - 1, width(), 1), t.outline);
}

}  // namespace lumora::ui
