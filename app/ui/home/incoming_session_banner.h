#pragma once
// The running device session on an accent band: who is connected, the session's status,
// the recording pill while the specialist records, the time left and the Disconnect
// button. Shown only while a session exists; refreshed by its owner and every second.

#include <QFrame>
#include <string>

#include "app/device/device_service.h"
#include "core/clock.h"

class QLabel;
class QPushButton;

namespace lumora::ui {

class DigitsLabel;
class SecondTicker;

// The nickname the banner shows: the account id without a leading "tarvo:" for a
// signed-in specialist, "гость без входа" only when not signed in.
std::string bannerNickname(const std::string& accountId, bool signedIn);

class IncomingSessionBanner : public QFrame {
    Q_OBJECT
public:
    IncomingSessionBanner(device::DeviceService& device, core::Clock& clock,
                          QWidget* parent = nullptr);

    // Reads the device's session again; does nothing without one.
    void refresh();

    QString title() const;
    // The title as laid out now: its lines, cut with an ellipsis when too many.
    QString shownTitle() const;
    QString status() const;
    bool recordingShown() const;
    // "Осталось MM:SS"; empty when the session has no deadline.
    QString remaining() const;
    QPushButton* disconnectButton() const { return disconnect_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _tick(core::WallTime now);
    void _fitTitle();

    device::DeviceService& device_;
    core::Clock& clock_;
    QString titleText_;
    int titleLines_ = 0;  // 0: as many as it needs
    QLabel* title_;
    QLabel* status_;
    QWidget* recording_;
    QWidget* recordingBox_;
    DigitsLabel* remaining_;
    QPushButton* disconnect_;
    SecondTicker* ticker_;
};

}  // namespace lumora::ui
