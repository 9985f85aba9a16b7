/*
 * Renders an SVG scaled to fit inside a fixed square and centred there; the renderer is a child of
 * the widget and dies with it.
 */
#include "app/ui/widgets/brand_logo.h"

#include <QPainter>
#include <QSvgRenderer>

namespace lumora::ui {

const QString BrandLogo::kPath = QStringLiteral(":/assets/logo.svg");

BrandLogo::BrandLogo(int size, QWidget* parent) : BrandLogo(kPath, size, parent) {}

BrandLogo::BrandLogo(const QString& path, int size, QWidget* parent)
    : QWidget(parent), size_(size), image_(new QSvgRenderer(path, this)) {
    setFixedSize(size, size);
}

bool BrandLogo::loaded() const {
    return image_->isValid();
}

void BrandLogo::paintEvent(QPaintEvent*) {
    if (!loaded()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QSizeF natural = image_->defaultSize();
    // A 48 by 24 drawing in a 28 square becomes 28 by 14, drawn 7 below the top edge.
    natural.scale(size_, size_, Qt::KeepAspectRatio);
    const QRectF box((size_ - natural.width()) / 2, (size_ - natural.height()) / 2, natural.width(),
                     natural.height());
    image_->render(&p, box);
}

}  // namespace lumora::ui
