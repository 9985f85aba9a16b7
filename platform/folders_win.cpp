// Folders on Windows: the known folders (roaming application data, Videos) and the
// temporary path. Win32 only.
#include <windows.h>
// After windows.h, which it relies on.
#include <shlobj.h>

#include <filesystem>

#include "platform/folders.h"

namespace lumora::platform {
namespace {

std::string narrow(const wchar_t* wide, int length = -1) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), n, nullptr, nullptr);
    if (length < 0) {
        utf8.pop_back();  // the terminator counted by -1
    }
    return utf8;
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) {
        result = path;
    }
    CoTaskMemFree(path);
    return result;
}

}  // namespace

Folders Folders::system() {
    std::wstring data = knownFolder(FOLDERID_RoamingAppData) + L"\\Lumora";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(data), ignored);

    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring tempPath(temp, n);
    // GetTempPathW ends with a backslash; the other folders do not.
    if (!tempPath.empty() && tempPath.back() == L'\\') {
        tempPath.pop_back();
    }
    std::wstring videos = knownFolder(FOLDERID_Videos);
    return Folders{narrow(data.c_str()), narrow(videos.c_str()), narrow(tempPath.c_str())};
}

}  // namespace lumora::platform
