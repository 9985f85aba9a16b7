#pragma once
// The bar above a session's picture: the device (icon, name, time left), the commands
// that are not pointer or keys (recording, the device's system actions, restart), and
// "Отключить". Commands are enabled only while the session can be controlled; after the
// end only the device remains. Commands that do not fit go into a "⋯" menu, recording last.

#include <QWidget>
#include <functional>
#include <vector>

#include "app/support/device_system.h"
#include "app/support/support_session.h"
#include "core/clock.h"

class QAbstractButton;
class QPushButton;

namespace lumora::ui {

class CountdownChip;
class OverflowRow;
class CtrlAltDelMenu;
class ElidedLabel;
class IconView;
class RecordingControl;

class SessionToolbar : public QWidget {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const QString& name)> action;  // sends that "action"
        std::function<void()> reboot;
        std::function<void(const QString& value)> ctrlAltDel;  // a menu entry's value
        std::function<void()> disconnect;
        std::function<void()> toggleRecording;
    };

    SessionToolbar(support::SupportSession& session, core::Clock& clock, Handlers handlers,
                   QWidget* parent = nullptr);

    void refresh();

    // The command row in order (the recording control's shown button first); empty
    // after the end.
    std::vector<QAbstractButton*> commands() const;
    RecordingControl& recording() const { return *recording_; }
    CtrlAltDelMenu* ctrlAltDel() const { return menu_; }
    QPushButton* disconnectButton() const { return disconnect_; }
    CountdownChip* countdown() const { return chip_; }
    QString deviceName() const;
    support::DeviceSystem system() const { return system_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    support::SupportSession& session_;
    support::DeviceSystem system_;
    IconView* deviceIcon_;
    ElidedLabel* name_;
    CountdownChip* chip_;
    OverflowRow* row_;
    RecordingControl* recording_;
    std::vector<QAbstractButton*> controlled_;  // the row's buttons after the recording control
    CtrlAltDelMenu* menu_ = nullptr;
    QPushButton* disconnect_;
};

}  // namespace lumora::ui
