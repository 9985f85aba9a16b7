#include "app/ui/home/desktop_home.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/home/connect_panel.h"
#include "app/ui/home/device_panel.h"

namespace lumora::ui {

DesktopHome::DesktopHome(device::DeviceService& device, support::SupportService& support,
                         core::Clock& clock, QWidget* parent)
    : QScrollArea(parent),
      device_(new DevicePanel(device, clock)),
      connect_(new ConnectPanel(support)) {
    setObjectName(QStringLiteral("home-page"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* page = new QWidget;
    page->setProperty("surface", QStringLiteral("window"));
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 32, 24, 32);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addWidget(device_);
    column->addSpacing(20);
    column->addWidget(connect_);
    column->addStretch(1);
    auto* holder = new QWidget;
    holder->setFixedWidth(kColumnWidth);
    holder->setLayout(column);
    column->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    centre->addWidget(holder);
    centre->addStretch(1);
    setWidget(page);
}

}  // namespace lumora::ui
