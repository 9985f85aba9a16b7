#include "app/ui/home/code_body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/texts/formats.h"
#include "app/ui/home/countdown_ring.h"
#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/notice_box.h"
#include "app/ui/widgets/second_ticker.h"
#include "app/ui/widgets/spinner.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {
namespace {

constexpr int kRowHeight = 72;

// The red-bordered box of a device the administrator closed.
class BlockedBox : public QWidget {
public:
    BlockedBox() {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(8);
        column->addWidget(new IconView(Icon::block, 32, &Theme::error), 0, Qt::AlignHCenter);
        auto* title =
            textLabel(QStringLiteral("Доступ закрыт администратором"), 18, QFont::Bold, "error");
        title->setAlignment(Qt::AlignHCenter);
        column->addWidget(title);
        auto* text = textLabel(
            QStringLiteral(
                "К этому устройству сейчас нельзя подключиться. Обратитесь в поддержку Corvane."),
            13.5, QFont::Normal, "muted");
        text->setAlignment(Qt::AlignHCenter);
        column->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(currentTheme().error, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

QWidget* fixedRow(int height) {
    auto* row = new QWidget;
    row->setFixedHeight(height);
    return row;
}

}  // namespace

CodeBody::CodeBody(device::DeviceService& device, core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      device_(device),
      clock_(clock),
      hiddenRow_(fixedRow(kRowHeight)),
      blockedBox_(new BlockedBox),
      waitingRow_(fixedRow(kRowHeight)),
      waitingText_(textLabel({}, 14, QFont::Normal, "muted")),
      codeRow_(fixedRow(kRowHeight)),
      code_(new DigitsLabel(48, QFont::Bold, &Theme::onSurface)),
      ring_(new CountdownRing),
      hint_(textLabel(
          QStringLiteral("Код меняется каждые 2 минуты. Сообщите его специалисту поддержки."), 12.5,
          QFont::Normal, "muted")),
      error_(new NoticeBox({}, currentTheme().error, Icon::error)),
      ticker_(new SecondTicker(clock, this, [this](core::WallTime now) { _tick(now); })) {
    auto* hidden = new QHBoxLayout(hiddenRow_);
    hidden->setContentsMargins(0, 0, 0, 0);
    hidden->setSpacing(10);
    hidden->addWidget(new IconView(Icon::lock, 24, &Theme::onSurface));
    auto* hiddenText = textLabel(QStringLiteral("Код скрыт на время сеанса"), 18, QFont::DemiBold);
    setAutomationId(hiddenText, QStringLiteral("code-hidden"));
    hidden->addWidget(hiddenText, 1);
    setAutomationId(blockedBox_, QStringLiteral("device-blocked"));

    auto* waiting = new QHBoxLayout(waitingRow_);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(12);
    waiting->addWidget(new Spinner(22, 2.5, &Theme::onSurface));
    waiting->addWidget(waitingText_, 1);

    auto* codeLine = new QHBoxLayout(codeRow_);
    codeLine->setContentsMargins(0, 0, 0, 0);
    codeLine->setSpacing(12);
    setAutomationId(code_, QStringLiteral("device-code"));
    code_->setLetterSpacing(2);
    code_->setShrinkToFit(true);
    code_->setSelectable(true);
    code_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    codeLine->addWidget(code_, 1, Qt::AlignVCenter);
    codeLine->addWidget(ring_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        textLabel(QStringLiteral("Ваш код для подключения"), 13.5, QFont::Normal, "muted"));
    column->addSpacing(4);
    for (QWidget* row : {hiddenRow_, blockedBox_, waitingRow_, codeRow_}) {
        column->addWidget(row);
    }
    hint_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(hint_);
    error_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(error_);
    refresh();
}

void CodeBody::refresh() {
    if (device_.session() != nullptr) {
        shown_ = Shown::hidden;
    } else if (device_.blocked()) {
        shown_ = Shown::blocked;
    } else if (!device_.code()) {
        shown_ = Shown::waiting;
    } else {
        shown_ = Shown::code;
    }
    hiddenRow_->setVisible(shown_ == Shown::hidden);
    blockedBox_->setVisible(shown_ == Shown::blocked);
    waitingRow_->setVisible(shown_ == Shown::waiting);
    codeRow_->setVisible(shown_ == Shown::code);
    waitingText_->setText(device_.online() ? QStringLiteral("Получаем код…")
                                           : QStringLiteral("Подключение к серверу…"));
    hint_->setVisible(shown_ != Shown::blocked);
    const auto& error = device_.errorText();
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
    const auto& deadline = device_.codeDeadline();
    ticker_->setAnchor(deadline ? std::optional(deadline->at()) : std::nullopt);
    _tick(clock_.now());
}

void CodeBody::_tick(core::WallTime now) {
    const auto& code = device_.code();
    code_->setText(code ? QString::fromStdString(texts::formatCode(*code)) : QString());
    const auto& deadline = device_.codeDeadline();
    if (!deadline) {
        ring_->set(0, QStringLiteral("0"));
        return;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline->remaining(now));
    ring_->set(deadline->fraction(now), QString::number(seconds.count()));
}

QString CodeBody::waitingText() const {
    return waitingText_->text();
}
bool CodeBody::hintShown() const {
    return !hint_->isHidden();
}
QString CodeBody::errorShown() const {
    return error_->isHidden() ? QString() : error_->text();
}

}  // namespace lumora::ui
