#include "app/ui/session/countdown_chip.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/texts/formats.h"
#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/second_ticker.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

CountdownChip::CountdownChip(core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      icon_(new IconView(Icon::timer, 16, colors::kInk)),
      text_(new DigitsLabel(13, QFont::DemiBold, colors::kInk)),
      ticker_(new SecondTicker(clock, this, [this](core::WallTime now) { _refresh(now); })) {
    setAutomationId(text_, QStringLiteral("session-countdown"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _refresh(clock_.now());
}

void CountdownChip::setDeadline(std::optional<core::Deadline> deadline) {
    deadline_ = deadline;
    ticker_->setAnchor(deadline ? std::optional(deadline->at()) : std::nullopt);
    _refresh(clock_.now());
}

QString CountdownChip::text() const {
    return text_->text();
}

QColor CountdownChip::fill() const {
    return warning_ ? colors::kWarning : colors::kPaleAccent;
}

void CountdownChip::_refresh(core::WallTime now) {
    const auto left = deadline_ ? deadline_->remaining(now) : core::Deadline::Span::zero();
    warning_ = left < kWarnBelow;
    const QColor ink = warning_ ? QColor(Qt::white) : colors::kInk;
    icon_->setColour(ink);
    text_->setColour(ink);
    text_->setText(QStringLiteral("Осталось ") +
                   QString::fromStdString(texts::formatCountdown(left)));
    update();
}

void CountdownChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill());
    p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
}

}  // namespace lumora::ui
