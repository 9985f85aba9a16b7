#include "app/device/control_executor.h"

#include <exception>
#include <string>

#include "app/protocol/control_reader.h"
#include "core/error_text.h"
#include "core/log.h"

namespace lumora::device {

using protocol::Control;
using protocol::ControlMessage;

ControlExecutor::ControlExecutor(WindowsInput& input) : input_(input) {}

QCoro::Task<std::optional<ControlMessage>> ControlExecutor::handle(ControlMessage message) {
    const std::string kind = protocol::controlKind(message);
    std::exception_ptr failure;
    try {
        co_return co_await _run(message, kind);
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string error = core::errorText(failure);
    core::logLine("[control] " + kind + " failed: " + error);
    co_return Control::result(kind, false, error);
}

QCoro::Task<std::optional<ControlMessage>> ControlExecutor::_run(const ControlMessage& m,
                                                                 const std::string& kind) {
    using protocol::commandNumber;
    const double x = commandNumber(m, "x");
    const double y = commandNumber(m, "y");
    if (kind == "tap") {
        input_.tap(x, y);
    } else if (kind == "move") {
        input_.move(x, y);
    } else if (kind == "rclick") {
        input_.rightClick(x, y);
    } else if (kind == "scroll") {
        input_.scroll(x, y, commandNumber(m, "dy"));
    } else if (kind == "down") {
        if (input_.down(x, y)) {
            leftHeld_ = true;
        }
    } else if (kind == "up") {
        if (input_.up(x, y)) {
            leftHeld_ = false;
        }
    } else if (kind == "key") {
        const std::string name = protocol::commandText(m, "key");
        if (!input_.key(name, protocol::commandModifiers(m))) {
            co_return Control::result("key", false, "Неизвестная клавиша " + name);
        }
    } else if (kind == "text") {
        input_.text(protocol::commandText(m, "text"));
    } else if (kind == "action") {
        co_return co_await _action(protocol::commandText(m, "name"));
    } else if (kind == "install") {
        co_return Control::result("install", false, "Установка доступна только на Android");
    }
    co_return std::nullopt;
}

QCoro::Task<ControlMessage> ControlExecutor::_action(const std::string& name) {
    if (name == "settings") {
        co_await input_.openSettings();
        co_return Control::result("action", true, "Открыты параметры Windows");
    }
    if (name == "taskmgr") {
        co_await input_.taskManager();
        co_return Control::result("action", true, "Открыт диспетчер задач");
    }
    if (name == "lock") {
        if (co_await input_.lock()) {
            co_return Control::result("action", true, "Компьютер заблокирован");
        }
        co_return Control::result("action", false, "Не удалось заблокировать");
    }
    if (name == "signout") {
        if (auto error = co_await input_.signOut()) {
            co_return Control::result("action", false, *error);
        }
        co_return Control::result("action", true, "Выход из системы…");
    }
    co_return Control::result("action", false, "Действие недоступно на Windows");
}

QCoro::Task<std::optional<ControlMessage>> ControlExecutor::reboot() {
    std::exception_ptr failure;
    try {
        auto error = co_await input_.reboot();
        if (!error) {
            co_return std::nullopt;
        }
        co_return Control::result("reboot", false, "Перезагрузка не запущена: " + *error);
    } catch (...) {
        failure = std::current_exception();
    }
    const std::string error = core::errorText(failure);
    core::logLine("[control] reboot failed: " + error);
    co_return Control::result("reboot", false, "Перезагрузка не запущена: " + error);
}

void ControlExecutor::releasePointer() {
    if (leftHeld_) {
        leftHeld_ = false;
        input_.releaseLeftButton();
    }
}

}  // namespace lumora::device
