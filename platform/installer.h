#pragma once
// Hands a downloaded release to the system's installer: on Windows the setup program
// runs silently, on Linux the Debian package goes to the desktop's package installer
// (PackageKit), which asks for the administrator as the desktop does. Standard C++ only,
// so the Win32 build can include it.

#include <functional>
#include <memory>
#include <string>

namespace lumora::platform {

struct InstallResult {
    enum class End {
        started,    // the installer has the file; the program should end now
        cancelled,  // confirm said no; nothing was started
        failed,     // error says why
    };
    End end = End::failed;
    std::string error;
};

class Installer {
public:
    using Confirm = std::function<bool()>;
    using Done = std::function<void(InstallResult)>;

    virtual ~Installer() = default;

    // The kind of release file this platform installs: "exe" or "deb".
    virtual std::string kind() const = 0;

    // Opens file and holds it so that its content cannot change, then calls confirm
    // (which checks the file's bytes and whether installing is still wanted) and only
    // on true starts the installer on the held file. done runs exactly once on the
    // caller's thread, possibly before install returns.
    virtual void install(const std::string& file, const Confirm& confirm, Done done) = 0;

    // This platform's installer.
    static std::unique_ptr<Installer> create();
};

}  // namespace lumora::platform
