/*
 * Puts the logo and the product name side by side in a row without outer margins.
 */
#include "app/ui/widgets/brand_title.h"

#include <QHBoxLayout>

#include "app/ui/widgets/brand_logo.h"
#include "app/ui/widgets/elided_label.h"

namespace lumora::ui {

BrandTitle::BrandTitle(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new BrandLogo(28), 0, Qt::AlignVCenter);
    auto* name = new ElidedLabel(QStringLiteral("Lumora"), &Theme::onSurface);
    useFont(name, 17, QFont::Bold);
    // Stretch 1 hands the name all the width the logo leaves.
    row->addWidget(name, 1, Qt::AlignVCenter);
}

}  // namespace lumora::ui
