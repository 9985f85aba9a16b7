#pragma once
// The toolbar's "Ctrl+Alt+Del" button for Windows devices and its menu: Task Manager,
// lock, sign out, then restart. The menu opens without blocking the event loop and
// reports the chosen entry's value ("taskmgr", "lock", "signout", "reboot").

#include <QToolButton>

class QMenu;

namespace lumora::ui {

class CtrlAltDelMenu : public QToolButton {
    Q_OBJECT
public:
    explicit CtrlAltDelMenu(QWidget* parent = nullptr);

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
