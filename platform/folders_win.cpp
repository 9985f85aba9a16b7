// Folders on Windows: the known folders (roaming application data, Videos) and the
// temporary path. Win32 only.
#include <windows.h>
// After windows.h, which it relies on.
#include <shlobj.h>

#include <filesystem>
#include <stdexcept>

#include "platform/folders.h"
#include "platform/win_text.h"

namespace lumora::platform {
namespace {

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
    const std::wstring roaming = knownFolder(FOLDERID_RoamingAppData);
    if (roaming.empty()) {
        throw std::runtime_error("no application data folder for this user");
    }
    const std::wstring data = roaming + L"\\Lumora";
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(data), error);
    if (error || !std::filesystem::is_directory(std::filesystem::path(data), error)) {
        throw std::runtime_error("cannot create the data folder " + win::narrow(data));
    }

    wchar_t temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring tempPath(temp, n);
    // GetTempPathW ends with a backslash; the other folders do not.
    if (!tempPath.empty() && tempPath.back() == L'\\') {
        tempPath.pop_back();
    }
    std::wstring videos = knownFolder(FOLDERID_Videos);
    return Folders{win::narrow(data), win::narrow(videos), win::narrow(tempPath)};
}

}  // namespace lumora::platform
