#pragma once
// The toolbar's "Ctrl+Alt+Del" button for desktop devices and its menu: on Windows Task
// Manager, lock, sign out, then restart; on Linux the system monitor, lock, sign out, the
// system settings, then restart. The menu opens without blocking the event loop and
// reports the chosen entry's value ("taskmgr", "lock", "signout", "settings", "reboot").

#include <QToolButton>

#include "app/support/device_system.h"

class QMenu;

namespace lumora::ui {

class CtrlAltDelMenu : public QToolButton {
    Q_OBJECT
public:
    // system: windows or linux.
    explicit CtrlAltDelMenu(support::DeviceSystem system, QWidget* parent = nullptr);

    QMenu* menu() const { return menu_; }
    // Opens the menu under the button.
    void openMenu();
    void closeMenu();

signals:
    void chosen(const QString& value);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _restyle();

    QMenu* menu_;
    bool restyling_ = false;
};

}  // namespace lumora::ui
