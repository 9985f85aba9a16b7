/*
 * Turns decoded commands into calls on the borrowed input and system objects, and reports failures
 * as values instead of exceptions. handle is the outer layer: it catches and logs what _run
 * throws, while _run picks a branch by the command's variant type and passes pointer events to
 * _pointer and named actions to _action. Input that succeeds stays silent; actions and failures
 * answer. leftHeld_ carries state from one command to the next, so releasePointer can later undo a
 * press that had no release.
 */
#include "app/device/control_executor.h"

#include <exception>
#include <string>

#include "core/error_text.h"
#include "core/log.h"

namespace lumora::device {

using protocol::Control;
using protocol::ControlCommand;
using protocol::ControlMessage;

ControlExecutor::ControlExecutor(SyntheticInput& input, SystemCommands& system, std::string_view os)
    : input_(input), system_(system), texts_(texts::systemCommandTexts(os)) {}

// command is taken by value so it lives in this coroutine's frame: _run and _action hold only
// references into it across their awaits.
QCoro::Task<std::optional<ControlMessage>> ControlExecutor::handle(ControlCommand command) {
    const std::string kind = protocol::commandKind(command);
    std::exception_ptr failure;
    std::string error;
    // A malformed command carries its own error text and never reaches _run, but it shares the
    // logging and the failed reply below.
    if (const auto* malformed = std::get_if<protocol::MalformedCommand>(&command)) {
        error = malformed->error;
    } else {
        try {
            co_return co_await _run(command);
        } catch (...) {
            failure = std::current_exception();
        }
        error = core::errorText(failure);
    }
    core::logLine("[control] " + kind + " failed: " + error);
    co_return Control::result(kind, false, error);
}

QCoro::Task<std::optional<ControlMessage>> ControlExecutor::_run(const ControlCommand& command) {
    if (const auto* pointer = std::get_if<protocol::PointerCommand>(&command)) {
        _pointer(*pointer);
    } else if (const auto* scroll = std::get_if<protocol::ScrollCommand>(&command)) {
        input_.scroll(scroll->x, scroll->y, scroll->dy);
    } else if (const auto* key = std::get_if<protocol::KeyCommand>(&command)) {
        // A false return means the key name was not recognised; this is answered directly, without
        // the log line that exceptions get.
        if (!input_.key(key->key, key->mods)) {
            co_return Control::result("key", false, "Неизвестная клавиша " + key->key);
        }
    } else if (const auto* text = std::get_if<protocol::TextCommand>(&command)) {
        input_.text(text->text);
    } else if (const auto* action = std::get_if<protocol::ActionCommand>(&command)) {
        co_return co_await _action(action->name);
    } else if (std::holds_alternative<protocol::InstallCommand>(command)) {
        co_return Control::result("install", false, "Установка доступна только на Android");
    }
    // Handled input and command types without a branch above both end here, with no reply.
    co_return std::nullopt;
}

void ControlExecutor::_pointer(const protocol::PointerCommand& c) {
    using Kind = protocol::PointerCommand::Kind;
    switch (c.kind) {
        case Kind::tap:
            input_.tap(c.x, c.y);
            break;
        case Kind::move:
            input_.move(c.x, c.y);
            break;
        case Kind::rclick:
            input_.rightClick(c.x, c.y);
            break;
        case Kind::down:
            // The flag follows what the sink accepted, not what was asked: a refused down leaves
            // leftHeld_ false, so no stray release is sent later.
            if (input_.down(c.x, c.y)) {
                leftHeld_ = true;
            }
            break;
        case Kind::up:
            // A refused up keeps leftHeld_ true, so releasePointer still lets the button go at the
            // end of the session.
            if (input_.up(c.x, c.y)) {
                leftHeld_ = false;
            }
            break;
    }
}

QCoro::Task<ControlMessage> ControlExecutor::_action(const std::string& name) {
    if (name == "settings") {
        co_await system_.openSettings();
        co_return Control::result("action", true, texts_.settingsOpened);
    }
    if (name == "taskmgr") {
        co_await system_.taskManager();
        co_return Control::result("action", true, texts_.monitorOpened);
    }
    if (name == "lock") {
        if (co_await system_.lock()) {
            co_return Control::result("action", true, "Компьютер заблокирован");
        }
        co_return Control::result("action", false, "Не удалось заблокировать");
    }
    if (name == "signout") {
        // signOut returns an error text on failure and nothing on success, the reverse of lock,
        // where true means success.
        if (auto error = co_await system_.signOut()) {
            co_return Control::result("action", false, *error);
        }
        co_return Control::result("action", true, "Выход из системы…");
    }
    co_return Control::result("action", false, texts_.unavailable);
}

// A refusal returned by the system and an exception give the same kind of reply; only the
// exception is logged here.
QCoro::Task<std::optional<ControlMessage>> ControlExecutor::reboot() {
    std::exception_ptr failure;
    try {
        auto error = co_await system_.reboot();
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
        // Cleared before the release, so a second call does nothing.
        leftHeld_ = false;
        input_.releaseLeftButton();
    }
}

}  // namespace lumora::device
