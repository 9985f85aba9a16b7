#pragma once
// The logo at 28 followed by the product name "Lumora" in bold, cut when space is short.

#include <QWidget>

namespace lumora::ui {

class BrandTitle : public QWidget {
    Q_OBJECT
public:
    explicit BrandTitle(QWidget* parent = nullptr);
};

}  // namespace lumora::ui
