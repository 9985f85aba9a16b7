#pragma once
// What a session's picture turns into once the session ended: black at 75 % over it and,
// centred, a broken-link icon, the end text, the rating card while the session's prompt
// is open, and "Закрыть".

#include <QWidget>
#include <functional>

#include "app/quality/rating_prompt.h"
#include "core/clock.h"

class QLabel;
class QPushButton;

namespace lumora::ui {

class RatingCard;

class EndedOverlay : public QWidget {
    Q_OBJECT
public:
    EndedOverlay(core::Clock& clock, std::function<void()> close, QWidget* parent = nullptr);

    // The end text ("Сеанс завершён" when none), the prompt and the device's name.
    void set(const QString& text, quality::RatingPrompt* prompt, const QString& deviceName);
    QString text() const;
    const RatingCard& ratingCard() const { return *rating_; }
    bool ratingShown() const;
    QPushButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _followPrompt();

    QLabel* text_;
    RatingCard* rating_;
    QPushButton* close_;
};

}  // namespace lumora::ui
