#pragma once
// The product's logo (assets/logo.svg, built into the program) fitted into a square;
// shows nothing when the image cannot be loaded.

#include <QWidget>

class QSvgRenderer;

namespace lumora::ui {

class BrandLogo : public QWidget {
    Q_OBJECT
public:
    explicit BrandLogo(int size = 28, QWidget* parent = nullptr);
    // Another image, for tests of a missing or broken file.
    BrandLogo(const QString& path, int size, QWidget* parent = nullptr);

    bool loaded() const;
    QSize sizeHint() const override { return {size_, size_}; }

    static const QString kPath;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    QSvgRenderer* image_;
};

}  // namespace lumora::ui
