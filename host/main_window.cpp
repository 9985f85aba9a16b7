#include "host/main_window.h"

#include <QGuiApplication>
#include <QIcon>
#include <QVBoxLayout>

#include "app/ui/widgets/brand_logo.h"

#include "host/title_bar.h"

namespace lumora::host {
namespace {

// Only a window of the desktop's own kind has a frame to colour: on Wayland or offscreen
// the handle is no X11 window, and Xlib ends the process over a property set on one.
bool hasNativeFrame() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform == QLatin1String("windows");
}

}  // namespace

MainWindow::MainWindow(QWidget* content) {
    setWindowTitle(QStringLiteral("Lumora"));
    setWindowIcon(QIcon(ui::BrandLogo::kPath));
    move(10, 10);
    resize(1280, 800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

void MainWindow::bringToFront() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::setDarkFrame(bool dark) {
    dark_ = dark;
    if (handle_ != 0 && hasNativeFrame()) {
        setDarkTitleBar(handle_, dark_);
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (handle_ == 0) {
        handle_ = static_cast<std::uintptr_t>(winId());
        setDarkFrame(dark_);
    }
}

}  // namespace lumora::host
