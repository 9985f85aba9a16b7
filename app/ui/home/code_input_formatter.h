#pragma once
// Rewrites every edit of the code field: digits only, at most six, a blank after the
// third ("123 456", "123 4"), and the caret after the last character.

#include <QString>

namespace lumora::ui {

struct CodeEdit {
    QString text;
    int cursor = 0;
};

// The edited value for new text typed, deleted or pasted; the old value is not consulted.
CodeEdit formatCodeEdit(const QString& newText);

}  // namespace lumora::ui
