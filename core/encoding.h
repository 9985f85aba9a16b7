#pragma once
// Standard base64 (with padding) and lowercase hex.

#include <optional>
#include <string>
#include <string_view>

namespace lumora::core {

std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet, padding required, no whitespace; nothing otherwise.
std::optional<std::string> base64Decode(std::string_view text);
std::string hexLower(std::string_view bytes);

}  // namespace lumora::core
