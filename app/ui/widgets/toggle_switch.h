#pragma once
// An on/off switch: accent track with an on-accent thumb when on, outlined when off.

#include <QAbstractButton>

namespace lumora::ui {

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {46, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumora::ui
