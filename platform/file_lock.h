#pragma once
// An exclusive lock on a file between processes, held by this object, with read and write
// access to the locked file: flock on the file itself on Linux; on Windows LockFileEx on a
// lock file beside it (path + ".lock"), so the file can be replaced while the lock is held.
// Standard library only: the Windows build of this header sees no Qt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumora::platform {

class FileLock {
public:
    // Opens path for reading and writing (creating it when missing, never truncating)
    // and blocks until this process holds the exclusive lock. When the holder it waited for
    // replaced the file, this one has the file now at path.
    // Nothing, with error set, when the file cannot be opened or locked. path is UTF-8.
    static std::unique_ptr<FileLock> acquire(const std::string& path, std::error_code& error);
    // The same without waiting: nothing, with heldElsewhere set, while another holder has
    // the lock (another process, or another FileLock on the same file in this one).
    static std::unique_ptr<FileLock> tryAcquire(const std::string& path, bool& heldElsewhere,
                                                std::error_code& error);

    // Releases the lock and closes the file.
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Current length of the file in bytes.
    std::optional<std::uint64_t> size(std::error_code& error);
    // The whole file from position 0.
    std::optional<std::string> readAll(std::error_code& error);
    // Writes content to a sibling file (path + ".new"), flushes it to the disk and renames
    // it over path, so the file holds either the old or the whole new content; the lock
    // stays held. False with error set on any failure, the file unchanged.
    bool replaceContent(std::string_view content, std::error_code& error);

private:
    static std::unique_ptr<FileLock> lock(const std::string& path, bool wait, bool& heldElsewhere,
                                          std::error_code& error);
    FileLock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    std::intptr_t handle_;  // the file's descriptor on Linux, the lock file's HANDLE on Windows
    std::string path_;
};

}  // namespace lumora::platform
