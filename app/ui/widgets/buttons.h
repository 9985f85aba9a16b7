#pragma once
// The application's buttons: QPushButtons styled by their "variant" (primary filled,
// outlined, text link, dark filled), semi-bold 15 px, never a dialog's default button.

#include <QPushButton>

#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

enum class ButtonVariant { primary, outlined, text, dark };

QPushButton* makeButton(const QString& text, ButtonVariant variant, QWidget* parent = nullptr);
// Gives the button an icon of size 18 that is re-tinted whenever the theme changes.
void setButtonIcon(QPushButton* button, Icon icon, Tint colour);

}  // namespace lumora::ui
