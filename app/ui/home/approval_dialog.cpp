/*
 * Builds the card that asks the device's user to allow or decline a connection and hands at most
 * one answer to the device service. The pending approval is held weakly and locked at each use, so
 * it may vanish while the card is open; the card then shows a zero countdown and its buttons do
 * nothing. Both buttons lead to _answer, while the ticker leads to _tick, which only rewrites the
 * countdown: running out of time is not acted on here.
 */
#include "app/ui/home/approval_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/texts/formats.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/second_ticker.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"
#include "app/ui/widgets/vertical_scroll.h"

namespace lumora::ui {

ApprovalDialog::ApprovalDialog(std::weak_ptr<device::PendingApproval> approval,
                               device::DeviceService& device, core::Clock& clock, QWidget* parent)
    : QFrame(parent),
      approval_(std::move(approval)),
      device_(device),
      clock_(clock),
      shownAt_(clock.steadyNow()),
      who_(textLabel({}, 15)),
      question_(
          textLabel(QStringLiteral("Разрешить показ экрана и управление этим устройством?"), 15)),
      portal_(textLabel({}, 14)),
      countdown_(new DigitsLabel(13, QFont::Normal, &Theme::mutedText)),
      decline_(makeButton(QStringLiteral("Отклонить"), ButtonVariant::text)),
      allow_(makeButton(QStringLiteral("Разрешить"), ButtonVariant::primary)),
      ticker_(nullptr) {
    setObjectName(QStringLiteral("approval-dialog"));
    setProperty("card", true);
    setMinimumWidth(460);
    setMaximumWidth(480);

    // Locks the member, as the parameter has been moved from. If the approval is already gone, the
    // name stays empty and the portal line is hidden.
    const auto a = approval_.lock();
    // The account id comes from the broker: shown as text, never as markup.
    who_->setTextFormat(Qt::RichText);
    who_->setText(QStringLiteral("Кто подключается: <span style=\"font-weight:600\">%1</span>")
                      .arg(a ? QString::fromStdString(a->who).toHtmlEscaped() : QString()));
    // consentOffered matters only for a portal session: it chooses between the notice about
    // reconnecting for 24 hours and the one limited to this session.
    if (a && a->portalSession) {
        portal_->setText(
            a->consentOffered
                ? QStringLiteral("После подключения этот сотрудник сможет повторно подключаться из "
                                 "Tarvo без запроса в Lumora в течение 24 часов. Отозвать "
                                 "разрешение можно в настройках.")
                : QStringLiteral("Разрешение действует только на этот сеанс из Tarvo."));
    }
    portal_->setVisible(a && a->portalSession);

    // Neither button is a default nor takes focus by a click; Enter never grants.
    for (QPushButton* b : {decline_, allow_}) {
        b->setFocusPolicy(Qt::TabFocus);
    }
    connect(decline_, &QPushButton::clicked, this, [this] { _answer(false); });
    connect(allow_, &QPushButton::clicked, this, [this] { _answer(true); });

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(12);
    column->addWidget(textLabel(QStringLiteral("Подключение к этому устройству"), 20, QFont::Bold));
    column->addWidget(who_);
    column->addWidget(question_);
    column->addWidget(portal_);
    column->addWidget(countdown_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(decline_);
    buttons->addWidget(allow_);
    column->addSpacing(4);
    column->addLayout(buttons);

    // The content scrolls in a window too low for it.
    QScrollArea* scroll = verticalScroll(body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->addWidget(scroll);
    // Read once the column is filled, so the hint covers all the content: a hint of 190 gives a
    // minimum of 190, one of 300 gives 240 and the rest scrolls.
    scroll->setMinimumHeight(std::min(body->sizeHint().height(), 240));

    ticker_ = new SecondTicker(clock, this, [this](core::WallTime now) { _tick(now); });
    ticker_->setAnchor(a ? std::optional(a->deadline.at()) : std::nullopt);
    // Fills the countdown at once, without waiting for the ticker's first call.
    _tick(clock.now());
}

void ApprovalDialog::_answer(bool allowed) {
    // A click meant for whatever was under the pointer a moment ago is not an answer.
    if (answered_ || clock_.steadyNow() - shownAt_ < kArmDelay) {
        return;
    }
    const auto approval = approval_.lock();
    if (!approval) {
        return;
    }
    // Set before the call, so another click arriving during or after it is dropped. The local
    // shared pointer keeps the approval alive until the call returns.
    answered_ = true;
    device_.answerApproval(approval_, allowed);
}

void ApprovalDialog::_tick(core::WallTime now) {
    const auto a = approval_.lock();
    // A vanished approval counts as no time left; with 42 seconds remaining the line ends in
    // 00:42.
    const auto left = a ? a->deadline.remaining(now) : core::Deadline::Span::zero();
    countdown_->setText(QStringLiteral("Без ответа подключение будет отклонено через ") +
                        QString::fromStdString(texts::formatCountdown(left)));
}

QString ApprovalDialog::countdownText() const {
    return countdown_->text();
}

// Returns the labels' source text, so the first line includes the span markup and the escaped
// name; without a portal session the last line is empty.
QString ApprovalDialog::text() const {
    return who_->text() + u'\n' + question_->text() + u'\n' + portal_->text();
}

}  // namespace lumora::ui
