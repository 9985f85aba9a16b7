#pragma once
// Plain text in the theme's font. tone picks the colour from the style sheet: "muted",
// "error", "ink" (#282727 on the accent), "white"; none is the surface text colour.

#include <QLabel>
#include <string_view>

namespace lumora::ui {

// One of the system's own UTF-8 texts (app/texts) for a widget.
QString uiText(std::string_view text);

QLabel* textLabel(const QString& text, double pixelSize, QFont::Weight weight = QFont::Normal,
                  const char* tone = nullptr, QWidget* parent = nullptr);

// text broken into lines of at most width pixels in font (between words where possible,
// inside a word that is too long), one per '\n'; beyond maxLines the last line kept ends
// with an ellipsis.
QString wrapLines(const QString& text, const QFont& font, int width, int maxLines);

}  // namespace lumora::ui
