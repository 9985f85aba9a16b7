#pragma once
// Whitespace trimming for program output. Standard C++ only (the Win32 layers use it).

#include <string>
#include <string_view>

namespace lumora::platform {

inline std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace lumora::platform
