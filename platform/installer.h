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
    // Given a path that names the held file whatever happens to file's name meanwhile;
    // the check reads the bytes through it.
    using Confirm = std::function<bool(const std::string& held)>;
    using Done = std::function<void(InstallResult)>;

    virtual ~Installer() = default;

    // The kind of release file this platform installs: "exe" or "deb".
    virtual std::string kind() const = 0;

    // Opens file and holds it, then calls confirm with a path to the held file (which
    // checks those bytes and whether installing is still wanted) and only on true starts
    // the installer on it. Windows holds the file against writes, renames and deletes; on
    // Linux the held file is made read-only, and the installer, which opens it by name, is
    // given it only while the name still leads to the held file. done runs exactly once
    // on the caller's thread, possibly before install returns.
    virtual void install(const std::string& file, const Confirm& confirm, Done done) = 0;

    // This platform's installer.
    static std::unique_ptr<Installer> create();
};

}  // namespace lumora::platform
