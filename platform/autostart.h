#pragma once
// Starting Lumora when the user logs in: the user's standing choice, and a one-time start
// that brings Lumora back after a restart the specialist asked for. Standard C++ only, so
// the Win32 build can include it.

#include <memory>
#include <string>
#include <vector>

namespace lumora::platform {

class Autostart {
public:
    virtual ~Autostart() = default;

    // Whether Lumora starts at every login.
    virtual bool enabled() const = 0;
    // False when the system's autostart list could not be changed.
    virtual bool setEnabled(bool on) = 0;
    // Makes the next login start Lumora once; true at once when it starts at every login
    // anyway. False when that could not be written.
    virtual bool armOnce() = 0;
    // Takes the one-time start back (the start it was for has come, or the restart did not).
    virtual void disarmOnce() = 0;

    // The platform's list; command is the program and its arguments to start.
    static std::unique_ptr<Autostart> create(const std::vector<std::string>& command);
};

}  // namespace lumora::platform
