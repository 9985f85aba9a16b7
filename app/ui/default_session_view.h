#pragma once
// A plain view of one support session: the device's name, a note while it connects or
// the end text once it ended, and the rating card while its prompt is open. The full
// session view replaces it through the shell's view factory.

#include <QWidget>
#include <functional>
#include <memory>

#include "app/support/support_session.h"
#include "core/clock.h"

class QLabel;
class QPushButton;

namespace lumora::ui {

class CenterNote;
class RatingCard;

class DefaultSessionView : public QWidget {
    Q_OBJECT
public:
    DefaultSessionView(std::shared_ptr<support::SupportSession> session,
                       std::function<void()> close, core::Clock& clock, QWidget* parent = nullptr);

    void refresh();
    const RatingCard& ratingCard() const { return *rating_; }
    bool ratingShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<support::SupportSession> session_;
    QLabel* title_;
    CenterNote* note_;
    QLabel* ended_;
    RatingCard* rating_;
    QPushButton* close_;
};

}  // namespace lumora::ui
