// The consent file's lock on Windows: LockFileEx over a lock file beside it (path +
// ".lock"), which is never replaced. The file itself is opened only for each read, so a
// holder can rename a new file over it: Windows before POSIX rename semantics refuses
// that while any handle to it is open. Win32 only.
#include <windows.h>

#include <algorithm>

#include "platform/file_lock.h"
#include "platform/win_text.h"

namespace lumora::platform {
namespace {

std::error_code lastError() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}
HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

HANDLE openShared(const std::wstring& path, DWORD access, DWORD disposition) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lockWhole(HANDLE h, bool wait) {
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits while another process holds it.
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &whole) != 0;
}

void release(HANDLE h) {
    OVERLAPPED whole{};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
}

bool writeAll(HANDLE h, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(h, content.data() + done, chunk, &n, nullptr)) {
            return false;
        }
        done += n;
    }
    return true;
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
    HANDLE h = openShared(win::widen(path + ".lock"), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        error = lastError();
        return nullptr;
    }
    if (!lockWhole(h, wait)) {
        heldElsewhere = GetLastError() == ERROR_LOCK_VIOLATION;
        error = lastError();
        CloseHandle(h);
        return nullptr;
    }
    HANDLE file = openShared(win::widen(path), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastError();
        release(h);
        return nullptr;
    }
    CloseHandle(file);
    error.clear();
    return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<std::intptr_t>(h), path));
}

FileLock::~FileLock() {
    release(handleOf(handle_));
}

std::optional<std::uint64_t> FileLock::size(std::error_code& error) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win::widen(path_).c_str(), GetFileExInfoStandard, &data)) {
        error = lastError();
        return std::nullopt;
    }
    error.clear();
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<std::string> FileLock::readAll(std::error_code& error) {
    HANDLE h = openShared(win::widen(path_), GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        error = lastError();
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            error = lastError();
            CloseHandle(h);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, n);
    }
    CloseHandle(h);
    error.clear();
    return content;
}

bool FileLock::replaceContent(std::string_view content, std::error_code& error) {
    const std::wstring sibling = win::widen(path_ + ".new");
    HANDLE h = openShared(sibling, GENERIC_WRITE, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        error = lastError();
        return false;
    }
    const bool written = writeAll(h, content) && FlushFileBuffers(h);
    if (!written) {
        error = lastError();
    }
    CloseHandle(h);
    if (!written || !MoveFileExW(sibling.c_str(), win::widen(path_).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (written) {
            error = lastError();
        }
        DeleteFileW(sibling.c_str());
        return false;
    }
    error.clear();
    return true;
}

}  // namespace lumora::platform
