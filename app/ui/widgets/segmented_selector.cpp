/*
 * Builds one checkable button per label and leaves the exclusive choice to a button group whose
 * ids are the label positions. Clicks travel from the group straight to chosen(), while
 * setCurrentIndex() checks a button directly, which the group does not report as a click.
 */
#include "app/ui/widgets/segmented_selector.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/widgets/theme.h"

namespace lumora::ui {
namespace {

class Segment : public QAbstractButton {
public:
    Segment(const QString& text, bool first, bool last, QWidget* parent)
        : QAbstractButton(parent), first_(first), last_(last) {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        useFont(this, 14, QFont::DemiBold);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 32, 40}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const Theme& t = currentTheme();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixels centre the 1 px outline on whole pixels. Except in the last part, the
        // right edge falls just outside the widget: at width 100 it covers 100 to 101 and is
        // clipped, so the next part's left edge is the single line between them.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, last_ ? -0.5 : 0.5, -0.5);
        QPainterPath path;
        const double r = 6;
        path.addRoundedRect(box, r, r);
        // Square off the inner edges of middle parts.
        QPainterPath squared;
        // The rectangle covers the corners that must be square and stops r short of an outer end.
        // A sole part is both first and last and keeps all four corners round.
        squared.addRect(box.adjusted(first_ ? r : 0, 0, last_ ? -r : 0, 0));
        path = path.united(squared);
        p.setPen(QPen(t.outline, 1));
        p.setBrush(isChecked() ? t.accentContainer : t.surface);
        p.drawPath(path);
        p.setPen(isChecked() ? t.onAccentContainer : t.onSurface);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool first_;
    bool last_;
};

}  // namespace

SegmentedSelector::SegmentedSelector(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* part = new Segment(labels[i], i == 0, i == labels.size() - 1, this);
        group_->addButton(part, i);
        row->addWidget(part);
    }
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedSelector::chosen);
}

// -1 while no part is checked, as after construction.
int SegmentedSelector::currentIndex() const {
    return group_->checkedId();
}

void SegmentedSelector::setCurrentIndex(int index) {
    // An index without a part gives null, and the selection stays as it was.
    if (QAbstractButton* part = group_->button(index)) {
        part->setChecked(true);
    }
}

}  // namespace lumora::ui
