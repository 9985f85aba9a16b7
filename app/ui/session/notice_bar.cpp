/*
 * Paints a rounded bar with a notice box and a cross button, and fills it through two show
 * overloads; the bool one only picks the colour and icon for the other. The cross does not hide
 * the bar itself: it emits hideRequested and leaves the decision to the owner.
 */
#include "app/ui/session/notice_bar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/ui/widgets/icon_button.h"
#include "app/ui/widgets/notice_box.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {
namespace {
const QColor kOk{0x23, 0xA1, 0x4A};
const QColor kFailed{0xE8, 0x41, 0x41};
}  // namespace

NoticeBar::NoticeBar(bool hideable, QWidget* parent)
    : QWidget(parent),
      notice_(new NoticeBox({}, kOk, Icon::check)),
      hide_(new IconButton(Icon::close, QStringLiteral("Скрыть"))) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    row->addWidget(notice_, 1);
    row->addWidget(hide_, 0, Qt::AlignVCenter);
    // Set only after the layout has given the button a parent, as a parentless widget made visible
    // opens as its own window.
    hide_->setVisible(hideable);
    connect(hide_, &QToolButton::clicked, this, &NoticeBar::hideRequested);
    // Hidden explicitly, so showing the parent does not reveal an empty bar.
    QWidget::hide();
}

void NoticeBar::show(const QString& message, bool ok) {
    show(message, ok ? kOk : kFailed, ok ? Icon::check : Icon::error);
}

void NoticeBar::show(const QString& message, const QColor& colour, Icon icon) {
    notice_->setText(message);
    notice_->setTone(colour, icon);
    QWidget::show();
}

QToolButton* NoticeBar::hideButton() const {
    return hide_;
}

void NoticeBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentTheme().surface);
    p.drawRoundedRect(rect(), 6, 6);
}

}  // namespace lumora::ui
