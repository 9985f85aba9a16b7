#pragma once
// Asks the user where to save a file without blocking the window: the approval prompt
// stays answerable while the chooser is open.

#include <QWidget>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/main/app_services.h"

namespace lumora::ui {

// Through the services' chooser when one is set, else the toolkit's own save dialog,
// opened non-modal. Nothing when the user cancels.
QCoro::Task<std::optional<QString>> askSaveFile(QWidget* context,
                                                const app::SaveFileRequest& request);

}  // namespace lumora::ui
