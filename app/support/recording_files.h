#pragma once
// Names, sizes and the folder of recording files.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/clock.h"

namespace lumora::support {

// "Lumora <label> YYYY-MM-DD HH-mm-ss.mp4" in local time; characters Windows forbids in
// file names and control characters are dropped from the label, which may vanish.
std::string recordingFileName(std::string_view label, core::WallTime time);

// The encoded frame size for a logical video size: longer side at most 1920, both sides
// multiples of 16 from 16 to 1920.
std::pair<int, int> windowsRecordingSize(double width, double height);

// The "Lumora" folder inside videos. An empty videos (the lookup failed) falls back to
// "Videos" in the user's profile folder, or in the working directory without one.
std::string recordingsFolder(const std::string& videos);

// Creates folder and its parents when missing; folder itself, when this creates it, is for
// this user alone (recordings hold customers' screens), closed before anything goes in.
void makeRecordingFolder(const std::filesystem::path& folder, std::error_code& ec);

// Paths are UTF-8 text; these convert without the Windows code page getting in between.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string pathToUtf8(const std::filesystem::path& path);

// folder/fileName, or the first "name (n).mp4" for n = 2, 3, ... that does not exist.
std::string uniqueRecordingPath(const std::string& folder, const std::string& fileName);

}  // namespace lumora::support
