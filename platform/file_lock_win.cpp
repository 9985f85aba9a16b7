// The consent file's lock on Windows: LockFileEx over the whole file. Win32 only.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

HANDLE openShared(const std::wstring& path, DWORD access, DWORD disposition) {
    // Shared for deletion too, so a holder can rename a new file over it.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lockWhole(HANDLE h, bool wait = true) {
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

// Whether h is still the file at path (a holder we waited for may have replaced it).
bool stillAtPath(HANDLE h, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION held{};
    BY_HANDLE_FILE_INFORMATION current{};
    HANDLE now = openShared(path, 0, OPEN_EXISTING);
    if (now == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool same = GetFileInformationByHandle(h, &held) &&
                      GetFileInformationByHandle(now, &current) &&
                      held.dwVolumeSerialNumber == current.dwVolumeSerialNumber &&
                      held.nFileIndexHigh == current.nFileIndexHigh &&
                      held.nFileIndexLow == current.nFileIndexLow;
    CloseHandle(now);
    return same;
}

// Renames the open file over target. Other copies keep the target open (shared for
// deletion), which the POSIX-style rename of Windows 10 allows; older systems get the
// classic replace.
bool renameOver(HANDLE file, const std::wstring& from, const std::wstring& target) {
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const std::size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    const DWORD flags = kReplaceIfExists | kPosixSemantics;
    std::memcpy(buffer.data(), &flags, sizeof flags);  // the Flags member of the Ex form
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.c_str(), nameBytes);
    if (SetFileInformationByHandle(file, kFileRenameInfoEx, info,
                                   static_cast<DWORD>(buffer.size()))) {
        return true;
    }
    return MoveFileExW(from.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
    const std::wstring wide = win::widen(path);
    for (;;) {
        HANDLE h = openShared(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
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
        if (stillAtPath(h, wide)) {
            error.clear();
            return std::unique_ptr<FileLock>(
                new FileLock(reinterpret_cast<std::intptr_t>(h), path));
        }
        release(h);
    }
}

FileLock::~FileLock() {
    release(handleOf(handle_));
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
    const std::wstring sibling = win::widen(path_ + ".new");
    HANDLE h = openShared(sibling, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        error = lastError();
        return false;
    }
    // Locked before it takes the name, so whoever opens the new file waits behind us.
    if (!writeAll(h, content) || !FlushFileBuffers(h) || !lockWhole(h) ||
        !renameOver(h, sibling, win::widen(path_))) {
        error = lastError();
        release(h);
        DeleteFileW(sibling.c_str());
        return false;
    }
    // Releases the old file's lock: its waiters find it replaced and come to this one.
    release(handleOf(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(h);
    error.clear();
    return true;
}

}  // namespace lumora::platform
