#pragma once
// An icon of the set, painted at its size in a colour that follows the theme.

#include <QWidget>

#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

class IconView : public QWidget {
    Q_OBJECT
public:
    IconView(Icon icon, int size, Tint colour, QWidget* parent = nullptr);

    Icon icon() const { return icon_; }
    void setIcon(Icon icon);
    void setColour(Tint colour);
    QColor colour() const { return colour_.resolve(); }

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon icon_;
    int size_;
    Tint colour_;
};

}  // namespace lumora::ui
