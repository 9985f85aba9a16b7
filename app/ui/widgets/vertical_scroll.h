#pragma once
// A frameless area in which body scrolls up and down, never sideways, when the space
// is too low for it; it takes no focus of its own.

class QScrollArea;
class QWidget;

namespace lumora::ui {

QScrollArea* verticalScroll(QWidget* body);

}  // namespace lumora::ui
