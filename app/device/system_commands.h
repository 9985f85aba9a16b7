#pragma once
// The system actions a specialist may trigger (lock, sign out, restart, Task Manager,
// the settings app) as steps to await, over the platform's callback interface.

#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "platform/system_actions.h"

namespace lumora::device {

class SystemCommands {
public:
    // actions is borrowed and must outlive this object.
    explicit SystemCommands(platform::SystemActions& actions) : actions_(actions) {}

    QCoro::Task<bool> lock();
    // Nothing on success, else the error text.
    QCoro::Task<std::optional<std::string>> signOut();
    QCoro::Task<std::optional<std::string>> reboot();
    // Throw std::runtime_error with the reason when the program could not be started.
    QCoro::Task<void> taskManager();
    QCoro::Task<void> openSettings();

private:
    platform::SystemActions& actions_;
};

}  // namespace lumora::device
