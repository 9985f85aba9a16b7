#pragma once
// A drop-down list in the look of the text fields, with the icon set's chevron (the style
// sheet that gives it the look leaves the arrow to it). It takes the wheel only when it has
// the focus: a wheel turned to scroll the page past it must not change the choice.

#include <QComboBox>

namespace lumora::ui {

class DropDown : public QComboBox {
    Q_OBJECT
public:
    explicit DropDown(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace lumora::ui
