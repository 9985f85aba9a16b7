#include "app/device/system_commands.h"

#include <stdexcept>

#include "core/completion.h"

namespace lumora::device {
namespace {

using platform::SystemActions;
using Outcome = SystemActions::Outcome;

// The action's answer, which may come before the call returns or long after; a late one
// lands in the completion, never in a coroutine frame that is gone.
template <class Start>
QCoro::Task<Outcome> outcomeOf(Start start) {
    const core::Completion<Outcome> done;
    start(done.completer());
    co_return co_await done.wait();
}

void throwIfFailed(const Outcome& outcome) {
    if (outcome) {
        throw std::runtime_error(*outcome);
    }
}

}  // namespace

QCoro::Task<bool> SystemCommands::lock() {
    const Outcome outcome = co_await outcomeOf([this](auto done) { actions_.lock(done); });
    co_return !outcome.has_value();
}

QCoro::Task<std::optional<std::string>> SystemCommands::signOut() {
    co_return co_await outcomeOf([this](auto done) { actions_.signOut(done); });
}

QCoro::Task<std::optional<std::string>> SystemCommands::reboot() {
    co_return co_await outcomeOf([this](auto done) { actions_.reboot(done); });
}

QCoro::Task<void> SystemCommands::taskManager() {
    throwIfFailed(co_await outcomeOf([this](auto done) { actions_.taskManager(done); }));
}

QCoro::Task<void> SystemCommands::openSettings() {
    throwIfFailed(co_await outcomeOf([this](auto done) { actions_.openSettings(done); }));
}

}  // namespace lumora::device
