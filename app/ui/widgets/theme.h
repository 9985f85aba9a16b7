#pragma once
// The light and dark themes: the colour roles every screen paints with, the fonts, and
// the style sheet that gives Fusion's standard controls their look. Custom widgets read
// currentTheme() when they paint, so a theme switch re-colours them in place.

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace lumora::ui {

enum class Brightness { light, dark };

struct Theme {
    Brightness brightness = Brightness::light;
    QString fontFamily;
    QColor accent;
    QColor onAccent;
    QColor accentContainer;
    QColor onAccentContainer;  // also the secondary colour
    QColor onSecondary;
    QColor tertiary;  // informational blue
    QColor onTertiary;
    QColor error;
    QColor onError;
    QColor surface;  // cards, bars, dialogs
    QColor onSurface;
    QColor window;
    QColor surfaceLowest;
    QColor surfaceLow;
    QColor surfaceHigh;
    QColor surfaceHighest;
    QColor outline;  // borders, dividers
    QColor mutedText;
    QColor success;
    QColor link;  // text buttons
    QColor fieldFill;
    QColor fieldFocus;
    QColor disabledFill;

    bool dark() const { return brightness == Brightness::dark; }
};

// Colours that stay the same in both themes.
namespace colors {
inline const QColor kWarning{0xF7, 0x88, 0x01};     // running-out countdowns, warnings
inline const QColor kStar{0xF2, 0xB0, 0x1E};        // selected rating stars
inline const QColor kInk{0x28, 0x27, 0x27};         // text on the accent, dark buttons
inline const QColor kPaleAccent{0xFE, 0xF8, 0xD7};  // the countdown chip with time to spare
inline const QColor kBarrier{0, 0, 0, 138};         // 54 % black over the window
}  // namespace colors

Theme buildTheme(Brightness brightness);

// A colour that is either fixed or a role of whichever theme is current when painting.
class Tint {
public:
    Tint(QColor fixed) : fixed_(fixed) {}
    Tint(Qt::GlobalColor fixed) : fixed_(fixed) {}
    Tint(QColor Theme::*role) : role_(role) {}
    QColor resolve() const;

private:
    QColor fixed_;
    QColor Theme::*role_ = nullptr;
};

// The theme the application shows now; light until one is applied.
const Theme& currentTheme();
void setCurrentTheme(const Theme& theme);

// The muted text colour of the current theme.
QColor mutedText();

// A font of the theme's family at a size in logical pixels (fractions kept).
QFont themeFont(double pixelSize, QFont::Weight weight = QFont::Normal);
// Sets the widget's font to themeFont(pixelSize, weight).
void useFont(QWidget* widget, double pixelSize, QFont::Weight weight = QFont::Normal);

// The style sheet for Fusion's standard controls under theme: buttons by their
// "variant" property (primary, outlined, text, dark), labels by "tone" (muted, error,
// ink, white), text fields, cards ("card" frames) and scroll areas.
QString styleSheetFor(const Theme& theme);

}  // namespace lumora::ui
