#pragma once
// SHA-256 and HMAC-SHA-256 on OpenSSL. Byte strings are std::string holding raw bytes.

#include <optional>
#include <string>
#include <string_view>

namespace lumora::core {

// 32 raw bytes.
std::string sha256(std::string_view bytes);
// SHA-256 of a file read as a stream; nothing when the file cannot be read.
std::optional<std::string> sha256File(const std::string& path);
// 32 raw bytes.
std::string hmacSha256(std::string_view key, std::string_view data);
// Equal length and equal bytes, in time that does not depend on where they differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace lumora::core
