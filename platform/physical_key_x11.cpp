#include "platform/physical_key.h"

#include <array>
#include <string_view>

namespace lumora::platform {
namespace {

// X key codes are the kernel's evdev codes plus 8; the US rows in evdev order.
constexpr std::uint32_t kEvdevOffset = 8;
struct Row {
    std::uint32_t firstEvdev;
    std::string_view keys;
};
constexpr std::array<Row, 4> kRows{{
    {2, "1234567890"},  // KEY_1 .. KEY_0
    {16, "qwertyuiop"},
    {30, "asdfghjkl"},
    {44, "zxcvbnm"},
}};

}  // namespace

std::optional<char> usLatinOfKey(std::uint32_t scanCode, std::uint32_t /*virtualKey*/) {
    if (scanCode < kEvdevOffset) {
        return std::nullopt;
    }
    const std::uint32_t evdev = scanCode - kEvdevOffset;
    for (const Row& row : kRows) {
        if (evdev >= row.firstEvdev && evdev < row.firstEvdev + row.keys.size()) {
            return row.keys[evdev - row.firstEvdev];
        }
    }
    return std::nullopt;
}

}  // namespace lumora::platform
