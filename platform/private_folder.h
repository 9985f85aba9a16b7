#pragma once
// A folder only this user can reach, for files that are later run: created owner-only
// when missing, and refused when it is a link or belongs to someone else. Files inside
// are then created exclusively (QIODevice::NewOnly / CREATE_NEW), which never follows a
// link planted in their place. Standard C++ only, so the Win32 build can include it.

#include <optional>
#include <string>

namespace lumora::platform {

// Creates path (and its parents) when missing and makes it owner-only; nothing when it is
// fit for use, else why not (no secrets, an English text).
std::optional<std::string> makePrivateFolder(const std::string& path);

}  // namespace lumora::platform
