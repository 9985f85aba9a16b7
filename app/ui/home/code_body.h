#pragma once
// The device card's body: the connection code with its countdown ring, or instead the
// hidden-code row during a session, the blocked box, or the waiting row; the hint about
// the code changing, and the device's error.

#include <QWidget>

#include "app/device/device_service.h"
#include "core/clock.h"

class QLabel;

namespace lumora::ui {

class CountdownRing;
class DigitsLabel;
class NoticeBox;
class SecondTicker;

class CodeBody : public QWidget {
    Q_OBJECT
public:
    enum class Shown { hidden, blocked, waiting, code };

    CodeBody(device::DeviceService& device, core::Clock& clock, QWidget* parent = nullptr);

    void refresh();

    Shown shown() const { return shown_; }
    QString waitingText() const;
    bool hintShown() const;
    // Empty when no error is shown.
    QString errorShown() const;
    const CountdownRing& ring() const { return *ring_; }
    const DigitsLabel& code() const { return *code_; }

private:
    void _tick(core::WallTime now);

    device::DeviceService& device_;
    core::Clock& clock_;
    QWidget* hiddenRow_;
    QWidget* blockedBox_;
    QWidget* waitingRow_;
    QLabel* waitingText_;
    QWidget* codeRow_;
    DigitsLabel* code_;
    CountdownRing* ring_;
    QLabel* hint_;
    NoticeBox* error_;
    SecondTicker* ticker_;
    Shown shown_ = Shown::waiting;
};

}  // namespace lumora::ui
