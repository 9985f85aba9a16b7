#pragma once
// The toolbar's recording control: a record button while nothing is recorded, else the
// red pill "Запись 01:23 / 10:00" that stops the recording, refreshed every second. A
// press decides by the recorder's state at that moment.

#include <QWidget>
#include <functional>

#include "app/support/support_session.h"
#include "core/clock.h"

class QAbstractButton;

namespace lumora::ui {

class IconButton;
class RecordingPill;

class RecordingControl : public QWidget {
    Q_OBJECT
public:
    // toggle starts or stops the recording.
    RecordingControl(support::SupportSession& session, core::Clock& clock,
                     std::function<void()> toggle, QWidget* parent = nullptr);

    void refresh();
    IconButton* recordButton() const { return record_; }
    QAbstractButton* pill() const;
    // The pill's text; empty while it is not shown.
    QString pillText() const;

private:
    support::SupportSession& session_;
    IconButton* record_;
    RecordingPill* pill_;
};

}  // namespace lumora::ui
