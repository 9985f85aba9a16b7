#include "app/ui/rating/rating_card.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/second_ticker.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {
namespace {

using quality::RatingState;

class StarButton : public QAbstractButton {
public:
    explicit StarButton(int number, QWidget* parent = nullptr) : QAbstractButton(parent) {
        setAutomationId(this, QStringLiteral("rating-star-%1").arg(number));
        setAccessibleDescription(QStringLiteral("%1 из 5").arg(number));
        setToolTip(QStringLiteral("%1 из 5").arg(number));
        setFixedSize(40, 40);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    void setFilled(bool filled) {
        filled_ = filled;
        update();
    }
    bool filled() const { return filled_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QColor colour = filled_ ? colors::kStar : currentTheme().mutedText;
        p.drawPixmap(2, 2,
                     iconPixmap(filled_ ? Icon::starFilled : Icon::starOutline, 36, colour,
                                devicePixelRatioF()));
    }

private:
    bool filled_ = false;
};

}  // namespace

RatingCard::RatingCard(quality::RatingPrompt* prompt, const QString& title, core::Clock& clock,
                       QWidget* parent)
    : QFrame(parent),
      clock_(clock),
      title_(textLabel(title, 18, QFont::Bold)),
      countdown_(new DigitsLabel(13, QFont::Normal, &Theme::mutedText)),
      openButtons_(new QWidget),
      skip_(makeButton(QStringLiteral("Пропустить"), ButtonVariant::outlined)),
      send_(makeButton(QStringLiteral("Отправить"), ButtonVariant::primary)),
      result_(textLabel({}, 14, QFont::Normal, "muted")),
      hide_(makeButton(QStringLiteral("Скрыть"), ButtonVariant::text)),
      ticker_(new SecondTicker(clock, this, [this](core::WallTime) { _tick(); })) {
    setAutomationId(this, QStringLiteral("rating-card"));
    setAutomationId(skip_, QStringLiteral("rating-skip"));
    setAutomationId(send_, QStringLiteral("rating-send"));
    setAutomationId(result_, QStringLiteral("rating-result"));
    setAutomationId(hide_, QStringLiteral("rating-hide"));
    setProperty("card", true);
    setMinimumWidth(360);
    setMaximumWidth(380);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(10);
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    auto* subtitle = textLabel(QStringLiteral("Оцените скорость подключения"), 14);
    subtitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(subtitle);

    auto* starRow = new QHBoxLayout;
    starRow->setSpacing(4);
    starRow->addStretch(1);
    for (int n = 1; n <= 5; ++n) {
        auto* star = new StarButton(n);
        stars_[n - 1] = star;
        connect(star, &QAbstractButton::clicked, this, [this, n] {
            if (prompt_) {
                prompt_->select(n);
            }
        });
        starRow->addWidget(star);
    }
    starRow->addStretch(1);
    column->addLayout(starRow);

    countdown_->setAlignment(Qt::AlignHCenter);
    countdown_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(countdown_);
    auto* buttons = new QHBoxLayout(openButtons_);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(10);
    buttons->addWidget(skip_, 1);
    buttons->addWidget(send_, 1);
    column->addWidget(openButtons_);
    result_->setAlignment(Qt::AlignHCenter);
    column->addWidget(result_);
    column->addWidget(hide_, 0, Qt::AlignHCenter);

    connect(skip_, &QPushButton::clicked, this, [this] {
        if (prompt_) {
            prompt_->skip();
        }
    });
    connect(send_, &QPushButton::clicked, this, [this] {
        if (prompt_) {
            prompt_->submit();
        }
    });
    connect(hide_, &QPushButton::clicked, this, [this] {
        if (prompt_) {
            prompt_->dismiss();
        }
    });
    setPrompt(prompt);
}

void RatingCard::setPrompt(quality::RatingPrompt* prompt) {
    if (prompt == prompt_ && listening_) {
        return;
    }
    disconnect(listening_);
    prompt_ = prompt;
    if (prompt_) {
        listening_ = connect(prompt_, &quality::RatingPrompt::changed, this, &RatingCard::_refresh);
        ticker_->setAnchor(prompt_->closingTime());
    }
    _refresh();
}

void RatingCard::setTitle(const QString& title) {
    title_->setText(title);
}

void RatingCard::_refresh() {
    const RatingState state = prompt_ ? prompt_->state() : RatingState::closed;
    const int stars = prompt_ ? prompt_->stars() : 0;
    const bool open = state == RatingState::open;
    for (int n = 1; n <= 5; ++n) {
        auto* star = static_cast<StarButton*>(stars_[n - 1]);
        star->setFilled(n <= stars);
        star->setEnabled(open);
    }
    countdown_->setVisible(open);
    openButtons_->setVisible(open);
    send_->setEnabled(open && stars >= 1);
    result_->setVisible(!open);
    hide_->setVisible(!open);
    switch (state) {
        case RatingState::open:
            result_->clear();
            break;
        case RatingState::sending:
            result_->setText(QStringLiteral("Отправляем оценку…"));
            break;
        case RatingState::sent:
            result_->setText(QStringLiteral("Спасибо! Оценка %1 из 5 отправлена.").arg(stars));
            break;
        case RatingState::failed:
        case RatingState::closed:
            result_->setText(
                QStringLiteral("Оценку не удалось сохранить: сессия завершилась слишком давно."));
            break;
    }
    _tick();
}

void RatingCard::_tick() {
    const int seconds = prompt_ ? prompt_->secondsLeft() : 0;
    countdown_->setText(QStringLiteral("Окно закроется само через %1 с").arg(seconds));
}

QString RatingCard::countdownText() const {
    return countdown_->isHidden() ? QString() : countdown_->text();
}
QString RatingCard::resultText() const {
    return result_->isHidden() ? QString() : result_->text();
}

}  // namespace lumora::ui
