/*
 * Holds the application's one current theme and derives colours, fonts and the style sheet from it
 * or from a given theme. Building a theme, making it current and producing its style sheet are
 * separate steps: buildTheme() only returns a value, and styleSheetFor() uses its argument, not
 * the current theme. Tint and currentTheme() look the theme up when asked, so painting code picks
 * up a change at its next repaint, whereas fonts and style sheets already handed out stay as they
 * were.
 */
#include "app/ui/widgets/theme.h"

#include <QWidget>

namespace lumora::ui {
namespace {

Theme light() {
    Theme t;
    t.brightness = Brightness::light;
    t.fontFamily = QStringLiteral("Inter");
    t.accent = QColor(0xFB, 0xE1, 0x47);
    t.onAccent = colors::kInk;
    t.accentContainer = QColor(0xFE, 0xF8, 0xD7);
    t.onAccentContainer = colors::kInk;
    t.onSecondary = Qt::white;
    t.tertiary = QColor(0x1F, 0x84, 0xE8);
    t.onTertiary = Qt::white;
    t.error = QColor(0xE8, 0x41, 0x41);
    t.onError = Qt::white;
    t.surface = Qt::white;
    t.onSurface = Qt::black;
    t.window = QColor(0xF6, 0xF6, 0xF4);
    t.surfaceLowest = QColor(0xFA, 0xFA, 0xF8);
    t.surfaceLow = QColor(0xF2, 0xF2, 0xF0);
    t.surfaceHigh = QColor(0xED, 0xED, 0xEB);
    t.surfaceHighest = QColor(0xE6, 0xE6, 0xE4);
    t.outline = QColor(0xDF, 0xE1, 0xE2);
    t.mutedText = QColor(0x82, 0x83, 0x84);
    t.success = QColor(0x23, 0xA1, 0x4A);
    t.link = QColor(0x15, 0x65, 0xB8);
    t.fieldFill = Qt::white;
    t.fieldFocus = colors::kInk;
    t.disabledFill = QColor(0xED, 0xED, 0xEB);
    return t;
}

// Starts from the light theme and replaces what differs, so the font family, accent, tertiary,
// error and success roles carry over. A role added to light() alone keeps its light colour here.
Theme dark() {
    Theme t = light();
    t.brightness = Brightness::dark;
    t.accentContainer = QColor(0x4A, 0x43, 0x1A);
    t.onAccentContainer = QColor(0xFD, 0xEA, 0x7F);
    t.onSecondary = colors::kInk;
    t.surface = QColor(0x1F, 0x1E, 0x1E);
    t.onSurface = QColor(0xF2, 0xF2, 0xF2);
    t.window = QColor(0x16, 0x15, 0x15);
    t.surfaceLowest = QColor(0x1B, 0x1A, 0x1A);
    t.surfaceLow = QColor(0x24, 0x23, 0x23);
    t.surfaceHigh = QColor(0x2B, 0x2A, 0x2A);
    t.surfaceHighest = QColor(0x33, 0x32, 0x32);
    t.outline = QColor(0x3A, 0x39, 0x39);
    t.mutedText = QColor(0xA5, 0xA6, 0xA7);
    t.link = QColor(0xFD, 0xEA, 0x7F);
    t.fieldFill = QColor(0x26, 0x25, 0x25);
    // Reads the accent copied from light(); a separate dark accent would have to be set before
    // this line.
    t.fieldFocus = t.accent;
    t.disabledFill = QColor(0x3A, 0x39, 0x39);
    return t;
}

// Built on first use, and light until setCurrentTheme() assigns over it.
Theme& current() {
    static Theme theme = light();
    return theme;
}

// Opaque colours become #RRGGBB; others need the form with alpha, or their transparency would be
// lost.
QString css(const QColor& c) {
    return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

}  // namespace

Theme buildTheme(Brightness brightness) {
    return brightness == Brightness::dark ? dark() : light();
}

// Refers to the shared object itself, so a reference kept across setCurrentTheme() shows the new
// theme's values.
const Theme& currentTheme() {
    return current();
}
// Only stores the theme: repainting widgets and applying a new style sheet are left to the caller.
void setCurrentTheme(const Theme& theme) {
    current() = theme;
}
QColor mutedText() {
    return current().mutedText;
}

// role_ names a member of Theme, not a colour: &Theme::onSurface gives black under the light theme
// and a near-white under the dark one.
QColor Tint::resolve() const {
    return role_ != nullptr ? current().*role_ : fixed_;
}

QFont themeFont(double pixelSize, QFont::Weight weight) {
    QFont font(current().fontFamily);
    // Fractional sizes survive only as point sizes; at the toolkit's 96 dpi 1 px = 0.75 pt.
    font.setPointSizeF(pixelSize * 0.75);
    font.setWeight(weight);
    return font;
}

void useFont(QWidget* widget, double pixelSize, QFont::Weight weight) {
    widget->setFont(themeFont(pixelSize, weight));
}

QString styleSheetFor(const Theme& t) {
    const QString disabledText =
        t.dark() ? css(QColor(0x7A, 0x7A, 0x7A)) : css(QColor(0xA0, 0xA0, 0xA0));
    // The markers are filled in two calls because one arg() call takes at most nine strings: the
    // first fills %1 to %9, the second %10 to %14. Values go to markers in ascending order, so a
    // new colour needs both the next number and the matching place in the list. The literals
    // #E84141 and #282727 repeat the error role and colors::kInk and must be changed along with
    // them. The hover fill %9 is a step darker than the surface in the light theme and a step
    // lighter in the dark one.
    return QStringLiteral(R"(
QWidget#lumora-root, QWidget[surface="window"] { background: %1; }
QPushButton { min-width: 64px; min-height: 44px; border-radius: 6px; padding: 0 18px; }
QPushButton[variant="primary"] { background: %2; color: %3; border: none; font-weight: 600; }
QPushButton[variant="primary"]:hover { background: %4; }
QPushButton[variant="primary"]:disabled { background: %5; color: %6; }
QPushButton[variant="outlined"] { background: transparent; color: %7; border: 1px solid %8; }
QPushButton[variant="outlined"]:hover { background: %9; }
QPushButton[variant="text"] { background: transparent; color: %10; border: none; min-width: 0; padding: 0 12px; }
QPushButton[variant="text"]:hover { background: %9; }
QPushButton[variant="dark"] { background: #282727; color: white; border: none; font-weight: 600; }
QPushButton[variant="dark"]:hover { background: #3a3939; }
QPushButton:focus { outline: none; }
QLabel[tone="muted"] { color: %11; }
QLabel[tone="error"] { color: #E84141; }
QLabel[tone="ink"] { color: #282727; }
QLabel[tone="white"] { color: white; }
QLineEdit { background: %12; color: %7; border: 1px solid %8; border-radius: 6px; padding: 6px 12px; selection-background-color: %2; selection-color: #282727; }
QLineEdit:focus { border: 1.5px solid %13; }
QFrame[card="true"] { background: %14; border: 1px solid %8; border-radius: 8px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QToolTip { background: %14; color: %7; border: 1px solid %8; padding: 4px; }
QComboBox { background: %12; color: %7; border: 1px solid %8; border-radius: 6px; padding: 6px 12px; }
QComboBox:focus { border: 1.5px solid %13; }
QComboBox::drop-down { border: none; width: 32px; }
QComboBox::down-arrow { image: none; }
QComboBox QAbstractItemView { background: %14; color: %7; border: 1px solid %8; selection-background-color: %9; selection-color: %7; outline: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: %8; border-radius: 3px; min-height: 32px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
)")
        .arg(css(t.window), css(t.accent), css(t.onAccent), css(t.accent.darker(106)),
             css(t.disabledFill), disabledText, css(t.onSurface), css(t.outline),
             css(t.dark() ? t.surfaceHigh : t.surfaceLow))
        .arg(css(t.link), css(t.mutedText), css(t.fieldFill), css(t.fieldFocus), css(t.surface));
}

}  // namespace lumora::ui
