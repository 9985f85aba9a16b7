#pragma once
// What a verified payload says about one kind's installer: its version and size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::update {

struct UpdateInfo {
    std::string version;  // "1.0.1005+1005"
    int build = 0;        // 1005
    std::int64_t bytes = 0;

    // The text before the "+": "1.0.1005".
    std::string label() const;
};

// The build of a version text ("1.0.1005+1005" gives 1005); nothing unless it has the
// form d.d.d+b with at most 4, 4, 6 and 9 digits.
std::optional<int> buildOf(std::string_view version);
// The payload's kind + "Version" and kind + "Bytes" (an integer above 0); nothing for a
// payload that is not a JSON object or lacks either.
std::optional<UpdateInfo> parseVersionJson(std::string_view payload, std::string_view kind);

}  // namespace lumora::update
