#pragma once
// A drop-down list in the look of the text fields, with the icon set's chevron (the style
// sheet that gives it the look leaves the arrow to it).

#include <QComboBox>

namespace lumora::ui {

class DropDown : public QComboBox {
    Q_OBJECT
public:
    explicit DropDown(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumora::ui
