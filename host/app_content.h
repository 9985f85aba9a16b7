#pragma once
// The main window's content: the application's root screen over the services.

#include <QWidget>
#include <memory>

#include "app/main/app_services.h"

namespace lumora::host {

QWidget* makeContent(std::shared_ptr<const app::AppServices> services);

}  // namespace lumora::host
