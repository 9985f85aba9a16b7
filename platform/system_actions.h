#pragma once
// The system commands a specialist may trigger on the device: lock, sign out, restart,
// Task Manager and the settings app. Standard C++ only, so the Win32 build can include it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumora::platform {

class ProcessRunner;

class SystemActions {
public:
    // Nothing when the action was carried out (or, for the two programs, started);
    // otherwise a short text saying why not, fit to show the specialist.
    using Outcome = std::optional<std::string>;
    using Done = std::function<void(Outcome)>;

    virtual ~SystemActions() = default;

    // Each calls done exactly once on the caller's thread, possibly before returning.
    virtual void lock(Done done) = 0;
    virtual void signOut(Done done) = 0;
    virtual void reboot(Done done) = 0;
    // Starts the task manager / settings program without waiting for it to close.
    virtual void taskManager(Done done) = 0;
    virtual void openSettings(Done done) = 0;

    // The platform's actions; where they run programs they use runner, which must
    // outlive the result (Windows starts its programs itself and ignores it).
    static std::unique_ptr<SystemActions> create(ProcessRunner& runner);
};

}  // namespace lumora::platform
