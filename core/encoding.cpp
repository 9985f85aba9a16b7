/*
 * Converts between raw bytes and text, using OpenSSL's block functions for base64 and a digit
 * table for hex. Decoding checks the alphabet and padding itself before handing the text over.
 */
#include "core/encoding.h"

#include <openssl/evp.h>

namespace lumora::core {

std::string base64Encode(std::string_view bytes) {
    // Four characters per started group of three, plus the terminating zero EVP_EncodeBlock
    // writes: 5 bytes need 9, and resize then leaves 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Padding may stand only in the last two places, and in the last but one only if another
        // follows: "ab=c" is refused.
        bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
        if (!alnum && c != '+' && c != '/' && !pad) {
            return std::nullopt;
        }
    }
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts padding as zero bytes.
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // "TQ==" decodes to 3 bytes, less 2 for padding, leaving "M".
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

std::string hexLower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, so the shift gives 0 to 15 even for bytes above 0x7F.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

}  // namespace lumora::core
