#pragma once
// Cryptographically secure randomness (OpenSSL's CSPRNG) and version-4 UUIDs.

#include <cstdint>
#include <string>

namespace lumora::core {

// Throws std::runtime_error if the generator cannot deliver.
std::string randomBytes(std::size_t count);
// Uniform in [0, bound), without modulo bias; bound must be at least 1.
std::uint64_t randomBelow(std::uint64_t bound);
// Lowercase canonical text, e.g. "3f0c...-4...-a...".
std::string uuidV4();

}  // namespace lumora::core
