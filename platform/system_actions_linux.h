#pragma once
// The Linux system actions run configurable commands: lock, sign-out and restart run to
// their end and are judged by exit code and output; the task manager and the settings
// program are the first of their candidates found on PATH, started detached.

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/process_runner.h"
#include "platform/system_actions.h"

namespace lumora::platform {

struct LinuxSystemCommands {
    using Command = std::vector<std::string>;  // program, then its arguments
    // An argument that is exactly "$NAME" is replaced by that environment variable at
    // run time, and left out when the variable is unset or empty.
    Command lock{"loginctl", "lock-session"};
    Command signOut{"loginctl", "terminate-session", "$XDG_SESSION_ID"};
    Command reboot{"systemctl", "reboot"};
    std::vector<Command> taskManager{
        {"gnome-system-monitor"}, {"xfce4-taskmanager"}, {"ksysguard"}};
    std::vector<Command> settings{
        {"gnome-control-center"}, {"systemsettings"}, {"xfce4-settings-manager"}};
    // A command still running after this is killed and counts as failed.
    core::Duration timeLimit{std::chrono::seconds(20)};
};

// runner must outlive the result.
std::unique_ptr<SystemActions> createLinuxSystemActions(ProcessRunner& runner,
                                                        LinuxSystemCommands commands = {});

}  // namespace lumora::platform
