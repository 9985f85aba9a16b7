#include "app/ui/session/ended_overlay.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/rating/rating_card.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/vertical_scroll.h"

namespace lumora::ui {

EndedOverlay::EndedOverlay(core::Clock& clock, std::function<void()> close, QWidget* parent)
    : QWidget(parent),
      text_(textLabel({}, 18, QFont::DemiBold, "white")),
      rating_(new RatingCard(nullptr, {}, clock)),
      close_(makeButton(QStringLiteral("Закрыть"), ButtonVariant::primary)) {
    setObjectName(QStringLiteral("session-ended"));
    text_->setAlignment(Qt::AlignHCenter);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new IconView(Icon::brokenLink, 40, Qt::white), 0, Qt::AlignHCenter);
    column->addWidget(text_);
    column->addWidget(rating_, 0, Qt::AlignHCenter);
    column->addWidget(close_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(verticalScroll(body));
    connect(close_, &QPushButton::clicked, this, [close = std::move(close)] { close(); });
}

void EndedOverlay::set(const QString& text, quality::RatingPrompt* prompt,
                       const QString& deviceName) {
    text_->setText(text.isEmpty() ? QStringLiteral("Сеанс завершён") : text);
    rating_->setTitle(deviceName);
    if (prompt != rating_->prompt()) {
        rating_->setPrompt(prompt);
        if (prompt != nullptr) {
            // The card goes when its prompt closes, which the session does not announce.
            connect(prompt, &quality::RatingPrompt::changed, this, &EndedOverlay::_followPrompt);
        }
    }
    _followPrompt();
}

void EndedOverlay::_followPrompt() {
    const quality::RatingPrompt* prompt = rating_->prompt();
    rating_->setVisible(prompt != nullptr && prompt->state() != quality::RatingState::closed);
}

QString EndedOverlay::text() const {
    return text_->text();
}

bool EndedOverlay::ratingShown() const {
    return !rating_->isHidden();
}

void EndedOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 191));
}

}  // namespace lumora::ui
