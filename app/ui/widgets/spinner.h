#pragma once
// An indeterminate progress spinner: an arc turning once a second.

#include <QWidget>

#include "app/ui/widgets/theme.h"

class QVariantAnimation;

namespace lumora::ui {

class Spinner : public QWidget {
    Q_OBJECT
public:
    Spinner(int size, double stroke, Tint colour, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    double stroke_;
    Tint colour_;
    QVariantAnimation* turn_;
};

}  // namespace lumora::ui
