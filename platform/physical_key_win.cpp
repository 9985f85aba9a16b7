#include "platform/physical_key.h"

namespace lumora::platform {

// Windows keeps the Latin virtual-key codes of letters and digits under every layout:
// VK_0..VK_9 are '0'..'9' and VK_A..VK_Z are 'A'..'Z'.
std::optional<char> usLatinOfKey(std::uint32_t /*scanCode*/, std::uint32_t virtualKey) {
    if (virtualKey >= '0' && virtualKey <= '9') {
        return static_cast<char>(virtualKey);
    }
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        return static_cast<char>(virtualKey - 'A' + 'a');
    }
    return std::nullopt;
}

}  // namespace lumora::platform
