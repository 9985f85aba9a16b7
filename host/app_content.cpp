#include "host/app_content.h"

#include <QLabel>

#include "app/texts/formats.h"

namespace lumora::host {

// Interim: the device's code alone, until the application's screens are in.
QWidget* makeContent(std::shared_ptr<const app::AppServices> services) {
    auto* label = new QLabel();
    label->setAlignment(Qt::AlignCenter);
    auto show = [label, services] {
        const auto& code = services->device.code();
        label->setText(QString::fromStdString(code ? *code : std::string("—")));
    };
    QObject::connect(&services->device, &device::DeviceService::changed, label, show);
    show();
    return label;
}

}  // namespace lumora::host
