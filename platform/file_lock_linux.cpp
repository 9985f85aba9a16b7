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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = lastError();
        return nullptr;
    }
    int rc;
    do {
        rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        heldElsewhere = errno == EWOULDBLOCK;
        error = lastError();
        ::close(fd);
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<FileLock>(new FileLock(fd));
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
    int fd = fdOf(handle_);
    if (::ftruncate(fd, 0) != 0) {
        error = lastError();
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n =
            ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = lastError();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        error = lastError();
        return false;
    }
    error.clear();
    return true;
}

}  // namespace lumora::platform
