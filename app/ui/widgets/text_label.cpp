/*
 * Makes the labels the other widgets use and breaks text into lines by measuring it in a given
 * font.
 */
#include "app/ui/widgets/text_label.h"

#include <QFontMetrics>
#include <QTextLayout>

#include "app/ui/widgets/theme.h"

namespace lumora::ui {

QString uiText(std::string_view text) {
    // A string_view need not end in a null character, so the size is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* textLabel(const QString& text, double pixelSize, QFont::Weight weight, const char* tone,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    useFont(label, pixelSize, weight);
    label->setWordWrap(true);
    // Without this QLabel would guess the format and could render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    if (tone != nullptr) {
        // Matched by the QLabel[tone="..."] rules in styleSheetFor().
        label->setProperty("tone", QString::fromLatin1(tone));
    }
    return label;
}

QString wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (width <= 0) {
        return text;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line has no extent until its width is set; textLength() below depends on this.
        line.setLineWidth(width);
        // With maxLines 2 the second line takes all the remaining text, which elidedText() leaves
        // whole if it fits.
        if (lines.size() == maxLines - 1) {
            // The last line allowed takes the rest of the text, cut to fit.
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight,
                                                   width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(u'\n');
}

}  // namespace lumora::ui
