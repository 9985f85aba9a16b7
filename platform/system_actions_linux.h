#pragma once
// The Linux system actions go through the desktop's own interfaces: logind on the system
// bus locks the user's session, terminates it and restarts the machine (polkit decides);
// the desktop's session manager on the session bus signs out without asking; the system
// monitor and the settings are the desktop's own programs, found by their desktop entries.

#include <memory>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "platform/system_actions.h"

namespace lumora::platform {

struct LinuxDesktop {
    // Bus addresses; empty: the system's own system and session buses.
    std::string systemBus;
    std::string sessionBus;
    // Desktop entries to try, first installed one wins.
    std::vector<std::string> monitorEntries{"gnome-system-monitor.desktop",
                                            "org.gnome.SystemMonitor.desktop",
                                            "org.kde.plasma-systemmonitor.desktop"};
    std::vector<std::string> settingsEntries{
        "org.gnome.Settings.desktop", "gnome-control-center.desktop", "systemsettings.desktop",
        "org.kde.systemsettings.desktop"};
    // A bus call still unanswered after this fails.
    int callTimeoutMs = 20000;
};

// runner starts the programs and must outlive the result.
std::unique_ptr<SystemActions> createLinuxSystemActions(ProcessRunner& runner,
                                                        LinuxDesktop desktop = {});

}  // namespace lumora::platform
