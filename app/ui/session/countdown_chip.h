#pragma once
// The session's remaining time as a rounded chip: a timer icon and "Осталось MM:SS",
// orange with white while under a minute is left, pale accent with dark ink otherwise.
// Recomputed from the clock on every whole second of the time left.

#include <QWidget>
#include <optional>

#include "core/clock.h"
#include "core/deadline.h"

namespace lumora::ui {

class DigitsLabel;
class IconView;
class SecondTicker;

class CountdownChip : public QWidget {
    Q_OBJECT
public:
    static constexpr core::Duration kWarnBelow{60'000};

    CountdownChip(core::Clock& clock, QWidget* parent = nullptr);

    void setDeadline(std::optional<core::Deadline> deadline);
    // "Осталось " + the time left (the text of "session-countdown").
    QString text() const;
    bool warning() const { return warning_; }
    QColor fill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _refresh(core::WallTime now);

    core::Clock& clock_;
    std::optional<core::Deadline> deadline_;
    IconView* icon_;
    DigitsLabel* text_;
    SecondTicker* ticker_;
    bool warning_ = false;
};

}  // namespace lumora::ui
