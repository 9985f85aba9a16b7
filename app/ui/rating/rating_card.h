#pragma once
// The card that asks for one to five stars for a finished session: while open the stars,
// the closing countdown, Skip and Send; afterwards the outcome line and Hide. Follows its
// prompt, which may go away at any time.

#include <QFrame>
#include <QPointer>

#include "app/quality/rating_prompt.h"
#include "core/clock.h"

class QAbstractButton;
class QLabel;
class QPushButton;

namespace lumora::ui {

class DigitsLabel;
class SecondTicker;

class RatingCard : public QFrame {
    Q_OBJECT
public:
    RatingCard(quality::RatingPrompt* prompt, const QString& title, core::Clock& clock,
               QWidget* parent = nullptr);

    quality::RatingPrompt* prompt() const { return prompt_; }
    void setPrompt(quality::RatingPrompt* prompt);
    void setTitle(const QString& title);

    QString countdownText() const;
    QString resultText() const;
    QAbstractButton* star(int n) const { return stars_[n - 1]; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* hideButton() const { return hide_; }

private:
    void _refresh();
    void _tick();

    QPointer<quality::RatingPrompt> prompt_;
    core::Clock& clock_;
    QLabel* title_;
    QAbstractButton* stars_[5];
    DigitsLabel* countdown_;
    QWidget* openButtons_;
    QPushButton* skip_;
    QPushButton* send_;
    QLabel* result_;
    QPushButton* hide_;
    SecondTicker* ticker_;
    QMetaObject::Connection listening_;
};

}  // namespace lumora::ui
