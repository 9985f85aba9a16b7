/*
 * Pairs a small painted circle with a text label and switches both through set().
 */
#include "app/ui/widgets/status_dot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

// Keeps no state: it reads on() from its owner and the colours from the current theme at each
// paint, so the owner must ask for a repaint when on_ changes.
class StatusDot::Dot : public QWidget {
public:
    explicit Dot(StatusDot* owner) : QWidget(owner), owner_(owner) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(owner_->on() ? currentTheme().success : currentTheme().mutedText);
        p.drawEllipse(rect());
    }

private:
    StatusDot* owner_;
};

StatusDot::StatusDot(QWidget* parent)
    : QWidget(parent), dot_(new Dot(this)), label_(textLabel({}, 13, QFont::Normal, "muted")) {
    label_->setWordWrap(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
}

QString StatusDot::label() const {
    return label_->text();
}

void StatusDot::set(bool on, const QString& label) {
    on_ = on;
    label_->setText(label);
    // An empty label is hidden so that the layout also drops the 6 px gap beside the dot.
    label_->setVisible(!label.isEmpty());
    dot_->update();
}

}  // namespace lumora::ui
