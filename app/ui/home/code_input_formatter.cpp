#include "app/ui/home/code_input_formatter.h"

#include "app/texts/formats.h"

namespace lumora::ui {

CodeEdit formatCodeEdit(const QString& newText) {
    const QString digits = QString::fromStdString(texts::codeDigits(newText.toStdString()));
    const QString text = digits.size() > 3 ? digits.left(3) + u' ' + digits.mid(3) : digits;
    return {text, int(text.size())};
}

}  // namespace lumora::ui
