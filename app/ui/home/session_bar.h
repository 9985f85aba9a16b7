#pragma once
// The device's own small window while its user has let a session in: who is connected,
// what they may do, whether they record, and "Завершить". It asks the window manager to
// keep it above every other window (X11's "above" state; on Wayland as far as the
// compositor allows), so a covered or minimised main window never hides that someone is
// watching. Closing it ends the session like its button. Follows the theme; everything
// shown comes from the device service.

#include <QWidget>

#include "app/device/device_service.h"

class QLabel;
class QPushButton;

namespace lumora::ui {

class SessionBar : public QWidget {
    Q_OBJECT
public:
    // A top-level window of its own, never a child: minimising the main window must not
    // take it along.
    explicit SessionBar(device::DeviceService& device);

    // Shown while a session is let in, hidden otherwise.
    void refresh();

    QString who() const;
    QString rights() const;
    bool recordingShown() const;
    QPushButton* endButton() const { return end_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _end();
    void _place();

    device::DeviceService& device_;
    QLabel* who_;
    QLabel* rights_;
    QLabel* recording_;
    QPushButton* end_;
    bool placed_ = false;
};

}  // namespace lumora::ui
