// Owner-only folders on Linux: mode 0700, owned by this user, not a symbolic link.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/private_folder.h"

namespace lumora::platform {

std::optional<std::string> makePrivateFolder(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + path + ": " + std::strerror(errno);
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return path + " is not a folder of this user";
    }
    // A folder left open to others by an older copy or an umask is closed again.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        return "cannot make " + path + " private: " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace lumora::platform
