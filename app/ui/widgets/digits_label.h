#pragma once
// Text whose digits sit in cells of one width, so a ticking countdown or a code never
// jitters (the toolkit offers no tabular-figures switch). Optionally shrinks to fit its
// width, and can be selectable: a double click or a drag selects it all, Ctrl+C and the
// context menu copy it.

#include <QWidget>

#include "app/ui/widgets/theme.h"

class QPainter;

namespace lumora::ui {

// The width of text in font when every digit takes the widest digit's cell.
double tabularWidth(const QFont& font, const QString& text, double letterSpacing = 0);
// Paints text that way, aligned in box (horizontally; always centred vertically).
void drawTabular(QPainter& painter, const QRectF& box, Qt::Alignment alignment, const QString& text,
                 const QFont& font, double letterSpacing = 0);

class DigitsLabel : public QWidget {
    Q_OBJECT
public:
    DigitsLabel(double pixelSize, QFont::Weight weight, Tint colour, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setColour(Tint colour);
    void setLetterSpacing(double pixels);
    void setAlignment(Qt::Alignment alignment);
    // Smaller than the given size when the width is short, never larger.
    void setShrinkToFit(bool on);
    void setSelectable(bool on);
    bool selected() const { return selected_; }
    // The pixel size the text is painted at, after shrinking.
    double shownPixelSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QFont fontAt(double pixelSize) const;
    void copy() const;

    QString text_;
    double pixelSize_;
    QFont::Weight weight_;
    Tint colour_;
    double letterSpacing_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    bool shrink_ = false;
    bool selectable_ = false;
    bool selected_ = false;
};

}  // namespace lumora::ui
