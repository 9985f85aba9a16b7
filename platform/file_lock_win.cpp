// The consent file's lock on Windows: LockFileEx over the whole file. Win32 only.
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

bool seekStart(HANDLE h) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) != 0;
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
    std::wstring wide = win::widen(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = lastError();
        return nullptr;
    }
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits while another process holds it.
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
        heldElsewhere = GetLastError() == ERROR_LOCK_VIOLATION;
        error = lastError();
        CloseHandle(h);
        return nullptr;
    }
    error.clear();
    return std::unique_ptr<FileLock>(new FileLock(reinterpret_cast<std::intptr_t>(h)));
}

FileLock::~FileLock() {
    HANDLE h = handleOf(handle_);
    OVERLAPPED whole{};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
}

std::optional<std::uint64_t> FileLock::size(std::error_code& error) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handleOf(handle_), &length)) {
        error = lastError();
        return std::nullopt;
    }
    error.clear();
    return static_cast<std::uint64_t>(length.QuadPart);
}

std::optional<std::string> FileLock::readAll(std::error_code& error) {
    HANDLE h = handleOf(handle_);
    if (!seekStart(h)) {
        error = lastError();
        return std::nullopt;
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            error = lastError();
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, n);
    }
    error.clear();
    return content;
}

bool FileLock::replaceContent(std::string_view content, std::error_code& error) {
    HANDLE h = handleOf(handle_);
    if (!seekStart(h) || !SetEndOfFile(h)) {
        error = lastError();
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(h, content.data() + done, chunk, &n, nullptr)) {
            error = lastError();
            return false;
        }
        done += n;
    }
    if (!FlushFileBuffers(h)) {
        error = lastError();
        return false;
    }
    error.clear();
    return true;
}

}  // namespace lumora::platform
