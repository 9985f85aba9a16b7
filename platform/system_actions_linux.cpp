/*
 * Turns each requested action into a configured command and reports through done, with nothing for
 * success or a Russian text saying what went wrong. Lock, sign-out and restart share one path: the
 * command is expanded from the environment, run to its end in a coroutine and judged by its
 * result. The task manager and the settings program take the other path, which starts the first
 * installed candidate detached and calls done before returning.
 */
#include "platform/system_actions_linux.h"

#include <cstdlib>

#include <QStandardPaths>
#include <QString>

#include "core/detached.h"
#include "platform/text_trim.h"

namespace lumora::platform {
namespace {

using Command = LinuxSystemCommands::Command;

// Only a whole argument is replaced: "$XDG_SESSION_ID" becomes "3" when the variable holds 3,
// while "id=$X" or a lone "$" passes through unchanged.
Command expand(const Command& command) {
    Command out;
    for (const auto& arg : command) {
        if (arg.size() > 1 && arg[0] == '$') {
            const char* value = std::getenv(arg.c_str() + 1);
            if (value != nullptr && *value != '\0') {
                out.emplace_back(value);
            }
            // The argument is dropped rather than passed on empty, so the result can be shorter
            // than the configured command or have no elements at all; callers check for that
            // before using front().
            continue;
        }
        out.push_back(arg);
    }
    return out;
}

// Success is exit code 0; otherwise the program's own words, else its exit code.
SystemActions::Outcome judge(const std::string& program, const ProcessResult& result) {
    switch (result.end) {
        case ProcessResult::End::exited:
            if (result.exitCode == 0) {
                return std::nullopt;
            }
            if (auto said = trimmed(result.standardOutput); !said.empty()) {
                return said;
            }
            return program + " завершился с кодом " + std::to_string(result.exitCode);
        case ProcessResult::End::timedOut:
            return program + " не завершился вовремя";
        case ProcessResult::End::crashed:
            return program + " завершился аварийно";
        case ProcessResult::End::failedToStart:
            break;
    }
    return "Не удалось запустить " + program;
}

class LinuxSystemActions final : public SystemActions {
public:
    LinuxSystemActions(ProcessRunner& runner, LinuxSystemCommands commands)
        : runner_(runner), commands_(std::move(commands)) {}

    void lock(Done done) override { runToEnd(commands_.lock, std::move(done)); }
    void signOut(Done done) override { runToEnd(commands_.signOut, std::move(done)); }
    void reboot(Done done) override { runToEnd(commands_.reboot, std::move(done)); }
    void taskManager(Done done) override {
        done(startFirstInstalled(commands_.taskManager, "Диспетчер задач не найден"));
    }
    void openSettings(Done done) override {
        done(startFirstInstalled(commands_.settings, "Приложение параметров не найдено"));
    }

private:
    void runToEnd(const Command& configured, Done done) {
        Command command = expand(configured);
        if (command.empty()) {
            done("Команда не настроена");
            return;
        }
        core::startDetached(run(std::move(command), std::move(done)), "[control] system action");
    }

    // Needs a non-empty command, which runToEnd has checked. Both parameters are taken by value
    // because they must live in the coroutine while the program runs, after runToEnd has returned.
    QCoro::Task<void> run(Command command, Done done) {
        const std::string program = command.front();
        const Command args(command.begin() + 1, command.end());
        const ProcessResult result = co_await runner_.run(program, args, commands_.timeLimit);
        done(judge(program, result));
    }

    // The first installed candidate decides: with gnome-system-monitor absent and
    // xfce4-taskmanager present, the second is started and ksysguard is not looked up. If that
    // start fails, its error is returned and no later candidate is tried.
    Outcome startFirstInstalled(const std::vector<Command>& candidates, const char* missing) {
        for (const auto& configured : candidates) {
            const Command command = expand(configured);
            if (command.empty() ||
                QStandardPaths::findExecutable(QString::fromStdString(command.front())).isEmpty()) {
                continue;
            }
            if (runner_.startDetached(command.front(),
                                      Command(command.begin() + 1, command.end()))) {
                return std::nullopt;
            }
            return "Не удалось запустить " + command.front();
        }
        return std::string(missing);
    }

    ProcessRunner& runner_;
    LinuxSystemCommands commands_;
};

}  // namespace

std::unique_ptr<SystemActions> createLinuxSystemActions(ProcessRunner& runner,
                                                        LinuxSystemCommands commands) {
    return std::make_unique<LinuxSystemActions>(runner, std::move(commands));
}

std::unique_ptr<SystemActions> SystemActions::create(ProcessRunner& runner) {
    return createLinuxSystemActions(runner);
}

}  // namespace lumora::platform
