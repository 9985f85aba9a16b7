/*
 * Draws text character by character so that each digit takes the width of the widest one, and
 * offers this both as free functions and as a widget. Measuring and drawing share the same advance
 * rule, which keeps alignment, size hints and the selection highlight in step. The widget stores
 * its settings and works out the font size again at each painting, from its current width.
 * Selection is a single flag for the whole text, so copying needs no range.
 */
#include "app/ui/widgets/digits_label.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

namespace lumora::ui {
namespace {

// Measures the ten ASCII digits in the given font; the result holds for that font and size only.
double digitCell(const QFontMetricsF& m) {
    double widest = 0;
    for (QChar c = u'0'; c <= u'9'; c = QChar(c.unicode() + 1)) {
        widest = std::max(widest, m.horizontalAdvance(c));
    }
    return widest;
}

double advance(const QFontMetricsF& m, QChar c, double cell) {
    return c.isDigit() ? cell : m.horizontalAdvance(c);
}

}  // namespace

double tabularWidth(const QFont& font, const QString& text, double letterSpacing) {
    const QFontMetricsF m(font);
    const double cell = digitCell(m);
    double w = 0;
    for (QChar c : text) {
        w += advance(m, c, cell);
    }
    // Spacing goes between characters, not after the last: "12:34" with a cell of 10, a colon of 4
    // and a spacing of 2 is 40 + 4 + 8 = 52 wide. The lower bound of 0 keeps an empty text from
    // getting a negative width.
    return w + letterSpacing * static_cast<double>(std::max<qsizetype>(0, text.size() - 1));
}

void drawTabular(QPainter& p, const QRectF& box, Qt::Alignment alignment, const QString& text,
                 const QFont& font, double letterSpacing) {
    const QFontMetricsF m(font);
    const double cell = digitCell(m);
    const double total = tabularWidth(font, text, letterSpacing);
    // Left is the starting point and also serves any alignment without a centre or right flag. A
    // text wider than the box starts left of it when centred or right-aligned.
    double x = box.left();
    if (alignment & Qt::AlignHCenter) {
        x += (box.width() - total) / 2;
    } else if (alignment & Qt::AlignRight) {
        x += box.width() - total;
    }
    // drawText at a point takes the baseline, so the ascent is added to the top of the centred
    // line.
    const double baseline = box.top() + (box.height() - m.height()) / 2 + m.ascent();
    p.setFont(font);
    for (QChar c : text) {
        const double w = advance(m, c, cell);
        // A digit is centred in its cell; other characters take their own width.
        const double offset = c.isDigit() ? (w - m.horizontalAdvance(c)) / 2 : 0;
        p.drawText(QPointF(x + offset, baseline), QString(c));
        x += w + letterSpacing;
    }
}

DigitsLabel::DigitsLabel(double pixelSize, QFont::Weight weight, Tint colour, QWidget* parent)
    : QWidget(parent), pixelSize_(pixelSize), weight_(weight), colour_(colour) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DigitsLabel::setText(const QString& text) {
    // A countdown may set the same text repeatedly; this spares a new layout and painting.
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleDescription(text);
    updateGeometry();
    update();
}

void DigitsLabel::setColour(Tint colour) {
    colour_ = colour;
    update();
}

void DigitsLabel::setLetterSpacing(double pixels) {
    letterSpacing_ = pixels;
    updateGeometry();
}

void DigitsLabel::setAlignment(Qt::Alignment alignment) {
    // The size hint does not depend on the alignment, so a repaint is enough.
    alignment_ = alignment;
    update();
}

void DigitsLabel::setShrinkToFit(bool on) {
    shrink_ = on;
    updateGeometry();
}

void DigitsLabel::setSelectable(bool on) {
    selectable_ = on;
    // Key presses arrive only with the focus, so copying by keyboard needs the click to give it.
    setFocusPolicy(on ? Qt::ClickFocus : Qt::NoFocus);
    setCursor(on ? Qt::IBeamCursor : Qt::ArrowCursor);
}

QFont DigitsLabel::fontAt(double pixelSize) const {
    return themeFont(pixelSize, weight_);
}

double DigitsLabel::shownPixelSize() const {
    if (!shrink_ || text_.isEmpty()) {
        return pixelSize_;
    }
    const double natural = tabularWidth(fontAt(pixelSize_), text_, letterSpacing_);
    // A width of 0 or less, with no room given yet, keeps the full size instead of scaling by it.
    if (natural <= width() || width() <= 0) {
        return pixelSize_;
    }
    // At 48 px with a natural width of 240, a widget 180 wide gets 36 px. At 20 wide the result
    // would be 4, so the floor of 8 applies and the text overflows.
    return std::max(8.0, pixelSize_ * width() / natural);
}

QSize DigitsLabel::sizeHint() const {
    const QFontMetricsF m(fontAt(pixelSize_));
    // Always measured at the full size, not the shrunk one; otherwise a narrow widget would ask
    // for little room and never grow back.
    return {int(std::ceil(tabularWidth(fontAt(pixelSize_), text_, letterSpacing_))) + 1,
            int(std::ceil(m.height()))};
}

QSize DigitsLabel::minimumSizeHint() const {
    if (shrink_) {
        // A minimum width of 0 lets the layout squeeze the widget, which is what makes shrinking
        // happen.
        return {0, sizeHint().height()};
    }
    return sizeHint();
}

void DigitsLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = fontAt(shownPixelSize());
    if (selected_) {
        const double total = tabularWidth(font, text_, letterSpacing_);
        const double h = QFontMetricsF(font).height();
        // Repeats the horizontal placement of drawTabular so that the highlight lies exactly
        // behind the text; the two must change together.
        double x = 0;
        if (alignment_ & Qt::AlignHCenter) {
            x = (width() - total) / 2;
        } else if (alignment_ & Qt::AlignRight) {
            x = width() - total;
        }
        p.fillRect(QRectF(x, (height() - h) / 2, total, h), currentTheme().accent);
    }
    p.setPen(selected_ ? colors::kInk : colour_.resolve());
    drawTabular(p, rect(), alignment_, text_, font, letterSpacing_);
}

void DigitsLabel::mousePressEvent(QMouseEvent* event) {
    // A new press clears the selection; a double click or a drag that follows sets it again.
    if (selectable_ && selected_) {
        selected_ = false;
        update();
    }
    QWidget::mousePressEvent(event);
}

void DigitsLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (selectable_) {
        selected_ = true;
        update();
    }
    QWidget::mouseDoubleClickEvent(event);
}

void DigitsLabel::mouseMoveEvent(QMouseEvent* event) {
    // The selected flag is tested so that a long drag repaints once, not at each move.
    if (selectable_ && (event->buttons() & Qt::LeftButton) && !selected_) {
        selected_ = true;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void DigitsLabel::keyPressEvent(QKeyEvent* event) {
    if (selectable_ && event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (selectable_ && event->matches(QKeySequence::SelectAll)) {
        selected_ = true;
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DigitsLabel::focusOutEvent(QFocusEvent* event) {
    // Opening the context menu takes the focus with the popup reason; the highlight stays while
    // the menu is shown.
    if (selected_ && event->reason() != Qt::PopupFocusReason) {
        selected_ = false;
        update();
    }
    QWidget::focusOutEvent(event);
}

void DigitsLabel::contextMenuEvent(QContextMenuEvent* event) {
    if (!selectable_) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    menu.addAction(QStringLiteral("Копировать"), this, [this] { copy(); });
    menu.exec(event->globalPos());
}

void DigitsLabel::copy() const {
    QApplication::clipboard()->setText(text_);
}

}  // namespace lumora::ui
