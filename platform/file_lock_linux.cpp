// The consent file's lock on Linux: flock on a descriptor opened read-write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"

namespace lumora::platform {
namespace {

std::error_code lastError() {
    return std::error_code(errno, std::system_category());
}
int fdOf(std::intptr_t handle) {
    return static_cast<int>(handle);
}

bool lockWhole(int fd, bool wait = true) {
    int rc;
    do {
        rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool writeAll(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n =
            ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced is no reason to fail.
void syncFolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::unique_ptr<FileLock> FileLock::acquire(const std::string& path, std::error_code& error) {
    bool heldElsewhere = false;
    return lock(path, true, heldElsewhere, error);
}

std::unique_ptr<FileLock> FileLock::tryAcquire(const std::string& path, bool& heldElsewhere,
                                               std::error_code& error) {
    return lock(path, false, heldElsewhere, error);
}

std::unique_ptr<FileLock> FileLock::lock(const std::string& path, bool wait, bool& heldElsewhere,
                                         std::error_code& error) {
    heldElsewhere = false;
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = lastError();
            return nullptr;
        }
        if (!lockWhole(fd, wait)) {
            heldElsewhere = errno == EWOULDBLOCK;
            error = lastError();
            ::close(fd);
            return nullptr;
        }
        // A holder we waited for may have renamed a new file over path: our lock then sits
        // on a file nobody reads any more, so take the one now at path.
        struct stat held {};
        struct stat current {};
        if (::fstat(fd, &held) != 0) {
            error = lastError();
            ::close(fd);
            return nullptr;
        }
        const bool same = ::stat(path.c_str(), &current) == 0 && current.st_dev == held.st_dev &&
                          current.st_ino == held.st_ino;
        if (same) {
            error.clear();
            return std::unique_ptr<FileLock>(new FileLock(fd, path));
        }
        ::close(fd);
    }
}

FileLock::~FileLock() {
    // Closing the only descriptor releases the flock.
    ::close(fdOf(handle_));
}

std::optional<std::uint64_t> FileLock::size(std::error_code& error) {
    struct stat st {};
    if (::fstat(fdOf(handle_), &st) != 0) {
        error = lastError();
        return std::nullopt;
    }
    error.clear();
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> FileLock::readAll(std::error_code& error) {
    std::string content;
    char buffer[8192];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fdOf(handle_), buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = lastError();
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    error.clear();
    return content;
}

bool FileLock::replaceContent(std::string_view content, std::error_code& error) {
    const std::string sibling = path_ + ".new";
    // Only the lock holder writes the sibling, so a leftover from a crash is simply cut.
    int fd = ::open(sibling.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    // Locked before it takes the name, so whoever opens the new file waits behind us.
    if (!writeAll(fd, content) || ::fsync(fd) != 0 || !lockWhole(fd) ||
        ::rename(sibling.c_str(), path_.c_str()) != 0) {
        error = lastError();
        ::close(fd);
        ::unlink(sibling.c_str());
        return false;
    }
    syncFolderOf(path_);
    // Releases the old file's lock: its waiters find it replaced and come to this one.
    ::close(fdOf(handle_));
    handle_ = fd;
    error.clear();
    return true;
}

}  // namespace lumora::platform
