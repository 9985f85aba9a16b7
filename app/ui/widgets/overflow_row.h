#pragma once
// A right-aligned row of toolbar controls that never cuts one off: what does not fit
// leaves, one control at a time, for a "⋯" menu at the row's end, and comes back when
// there is room. Controls with a higher rank stay longer; among equal ranks the one
// furthest right leaves first. Any control works: a button becomes an entry that clicks
// it (named by its accessible name, text or tooltip); a control with an "overflowMenu"
// property (a QMenu*) becomes a submenu; a composite control is represented by its
// first shown button.

#include <QWidget>
#include <vector>

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace lumora::ui {

class OverflowRow : public QWidget {
    Q_OBJECT
public:
    explicit OverflowRow(QWidget* parent = nullptr);

    // Appends control at the row's end (before the "⋯" button).
    void add(QWidget* control, int rank = 0);
    QToolButton* moreButton() const { return more_; }
    // The controls in the menu now, in row order.
    std::vector<QWidget*> overflowed() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        QWidget* control;
        int rank;
        bool out = false;  // in the menu, hidden here
    };

    void _fit();
    void _fillMenu();
    int _width(bool withMore) const;
    // The tallest control's, hidden ones too: the row keeps its height as they come and go.
    int _height() const;

    QHBoxLayout* layout_;
    QToolButton* more_;
    QMenu* menu_;
    std::vector<Entry> entries_;
    bool fitting_ = false;
};

}  // namespace lumora::ui
