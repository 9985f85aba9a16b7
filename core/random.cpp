/*
 * Draws everything from OpenSSL's generator through randomBytes, whose exception passes through
 * the other functions.
 */
#include "core/random.h"

#include <openssl/rand.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/encoding.h"

namespace lumora::core {

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("secure random source failed");
    }
    return out;
}

std::uint64_t randomBelow(std::uint64_t bound) {
    if (bound <= 1) {
        return 0;
    }
    // Reject the top sliver that would make small values more likely.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                std::numeric_limits<std::uint64_t>::max() % bound;
    for (;;) {
        std::uint64_t v = 0;
        std::string b = randomBytes(sizeof v);
        std::memcpy(&v, b.data(), sizeof v);
        // limit is a multiple of bound, so each remainder is equally likely. For bound 10 the
        // maximum ends in 5, so the top six values are drawn again.
        if (v < limit) {
            return v % bound;
        }
    }
}

std::string uuidV4() {
    std::string b = randomBytes(16);
    // The high half of byte 6 becomes the version, 4: 0xAB turns into 0x4B.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    // The top two bits become 10, the standard variant, so this digit is 8, 9, a or b.
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    std::string h = hexLower(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

}  // namespace lumora::core
