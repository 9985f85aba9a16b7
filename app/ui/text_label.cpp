/*
 * Makes a word-wrapping label with the given font and an optional "tone" property, which is left
 * unset for a null tone.
 */
#include "app/ui/text_label.h"

#include "app/ui/theme.h"

namespace lumora::ui {

QLabel* textLabel(const QString& text, double pixelSize, QFont::Weight weight, const char* tone,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    useFont(label, pixelSize, weight);
    label->setWordWrap(true);
    // Markup in the text is shown literally instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    if (tone != nullptr) {
        label->setProperty("tone", QString::fromLatin1(tone));
    }
    return label;
}

}  // namespace lumora::ui
