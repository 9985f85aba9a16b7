/*
 * Turns the installer's callback into something a coroutine can await. Awaiting starts the
 * installation; the callback stores the first answer in the shared state and queues the
 * resumption, after which await_resume() hands the answer over.
 */
#pragma once
// co_await installFile(installer, file, confirm): the installer's one answer, resumed
// from the event loop.

#include <QObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <string>

#include "platform/installer.h"

namespace lumora::update {

class InstallCall {
public:
    InstallCall(platform::Installer& installer, std::string file,
                platform::Installer::Confirm confirm)
        : installer_(installer), file_(std::move(file)), confirm_(std::move(confirm)) {}

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    // Moves the answer out, so it can be taken once. The optional stays engaged, so a repeated
    // callback is still ignored.
    platform::InstallResult await_resume() { return std::move(*state_->result); }

private:
    struct State {
        // Its thread's event loop runs the resumption, whichever thread the answer comes from.
        QObject context;
        std::optional<platform::InstallResult> result;
    };
    platform::Installer& installer_;
    std::string file_;
    platform::Installer::Confirm confirm_;
    // Shared with the callback, which may outlive this object.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline InstallCall installFile(platform::Installer& installer, std::string file,
                               platform::Installer::Confirm confirm) {
    return InstallCall(installer, std::move(file), std::move(confirm));
}

}  // namespace lumora::update
