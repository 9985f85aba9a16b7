/*
 * Follows one support session on a black background, from connecting to its end. refresh() derives
 * everything visible from the session: the note while connecting or rebooting, the end text and
 * close button once it has ended, and the rating card while its prompt is open. It runs at
 * construction and on the changed signals of the session and of its prompt, so it has to give the
 * same result however often it is called.
 */
#include "app/ui/default_session_view.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/buttons.h"
#include "app/ui/center_note.h"
#include "app/ui/rating_card.h"
#include "app/ui/text_label.h"

namespace lumora::ui {

// The session must not be null, as the constructor already reads it; the view shares its
// ownership. The rating card starts without a prompt and gets one from refresh() when the session
// has it.
DefaultSessionView::DefaultSessionView(std::shared_ptr<support::SupportSession> session,
                                       std::function<void()> close, core::Clock& clock,
                                       QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      title_(textLabel({}, 18, QFont::DemiBold, "white")),
      note_(new CenterNote(QStringLiteral("Ожидаем экран устройства…"))),
      ended_(textLabel({}, 18, QFont::DemiBold, "white")),
      rating_(new RatingCard(nullptr, {}, clock)),
      close_(makeButton(QStringLiteral("Закрыть"), ButtonVariant::primary)) {
    setObjectName(QStringLiteral("session-view"));
    title_->setAlignment(Qt::AlignHCenter);
    ended_->setAlignment(Qt::AlignHCenter);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(title_);
    column->addStretch(1);
    column->addWidget(note_);
    column->addWidget(ended_);
    column->addWidget(rating_, 0, Qt::AlignHCenter);
    column->addWidget(close_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Inside the lambda, close is the captured function and not QWidget::close(), so the owner
    // decides what happens to the view. It is called without a test and must not be empty.
    connect(close_, &QPushButton::clicked, this, [close] { close(); });
    connect(session_.get(), &support::SupportSession::changed, this, &DefaultSessionView::refresh);
    refresh();
}

void DefaultSessionView::refresh() {
    const QString name = QString::fromStdString(session_->started().deviceName);
    title_->setText(name);
    const bool ended = session_->phase() == support::SessionPhase::ended;
    // In a phase that is neither one of these two nor the end, the title remains, with the rating
    // card if its prompt is open.
    note_->setVisible(session_->phase() == support::SessionPhase::connecting ||
                      session_->phase() == support::SessionPhase::rebooting);
    ended_->setVisible(ended);
    // The fallback is used when the session gives no end text. The label is filled in every phase
    // but seen only after the end.
    ended_->setText(QString::fromStdString(session_->endText().value_or("Сеанс завершён")));
    quality::RatingPrompt* prompt = session_->rating();
    // A prompt can still exist after it has closed, so a non-null pointer alone does not show the
    // card.
    const bool rating = prompt != nullptr && prompt->state() != quality::RatingState::closed;
    // refresh() also runs for changes within the current prompt; the card is handed a prompt only
    // when it is a different one.
    if (prompt != rating_->prompt()) {
        rating_->setPrompt(prompt);
    }
    rating_->setTitle(name);
    rating_->setVisible(rating);
    close_->setVisible(ended);
    // The same prompt is met on many passes. Without UniqueConnection each pass would add another
    // connection and one change would call refresh() several times; the flag needs a member
    // function as the slot, not a lambda.
    if (prompt != nullptr) {
        // The card goes when its prompt closes, which the session does not announce.
        connect(prompt, &quality::RatingPrompt::changed, this, &DefaultSessionView::refresh,
                Qt::UniqueConnection);
    }
}

bool DefaultSessionView::ratingShown() const {
    return !rating_->isHidden();
}

void DefaultSessionView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

}  // namespace lumora::ui
