// Owner-only folders on Windows: the per-user profile's folders already admit only the
// user; a junction or link in the folder's place is refused. Win32 only.
#include <windows.h>

#include <filesystem>

#include "platform/private_folder.h"
#include "platform/win_text.h"

namespace lumora::platform {

std::optional<std::string> makePrivateFolder(const std::string& path) {
    std::error_code ignored;
    const std::wstring wide = win::widen(path);
    std::filesystem::create_directories(std::filesystem::path(wide).parent_path(), ignored);
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return "cannot create " + path + " (" + std::to_string(GetLastError()) + ")";
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return path + " is not a plain folder";
    }
    return std::nullopt;
}

}  // namespace lumora::platform
