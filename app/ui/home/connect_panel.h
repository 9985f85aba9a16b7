#pragma once
// The card where the specialist types a device's six-digit code and connects. The button
// works only with six digits while no other connect is pending, and shows a spinner while
// one is; the service's last error is shown under the field; the field is cleared once
// the connect opened a session.

#include <QWidget>
#include <functional>

#include "app/support/support_service.h"

class QLineEdit;
class QPushButton;

namespace lumora::ui {

class NoticeBox;
class Spinner;

class ConnectPanel : public QWidget {
    Q_OBJECT
public:
    // connected runs after a connect that opened a session (none on the home page).
    explicit ConnectPanel(support::SupportService& support, std::function<void()> connected = {},
                          QWidget* parent = nullptr);

    void refresh();

    QLineEdit* field() const { return field_; }
    QPushButton* button() const { return button_; }
    bool spinnerShown() const;
    // Empty when no error is shown.
    QString errorShown() const;

private:
    void _edited(const QString& text);
    void _connect();
    void _opened();

    support::SupportService& support_;
    std::function<void()> connected_;
    QLineEdit* field_;
    QPushButton* button_;
    Spinner* spinner_;
    NoticeBox* error_;
    bool awaitingSession_ = false;
};

}  // namespace lumora::ui
