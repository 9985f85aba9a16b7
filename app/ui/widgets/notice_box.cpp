/*
 * Lays out an icon beside a text and paints a faint rounded background in the same colour behind
 * both.
 */
#include "app/ui/widgets/notice_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/text_label.h"

namespace lumora::ui {

NoticeBox::NoticeBox(const QString& text, const QColor& colour, Icon icon, QWidget* parent)
    : QWidget(parent),
      colour_(colour),
      icon_(new IconView(icon, 20, colour)),
      text_(textLabel(text, 13.5)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
}

QString NoticeBox::text() const {
    return text_->text();
}
void NoticeBox::setText(const QString& text) {
    text_->setText(text);
}

Icon NoticeBox::icon() const {
    return icon_->icon();
}

// The colour is held twice, in colour_ for the background and in the icon view for the drawing, so
// both are set here. The background is painted by this widget itself, hence the update().
void NoticeBox::setTone(const QColor& colour, Icon icon) {
    colour_ = colour;
    icon_->setIcon(icon);
    icon_->setColour(colour);
    update();
}

void NoticeBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The alpha is set on a copy, so colour() keeps returning the full colour.
    QColor tint = colour_;
    tint.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    // Inside the contents margins, which callers use as the gap to what is above.
    p.drawRoundedRect(contentsRect(), 8, 8);
}

}  // namespace lumora::ui
