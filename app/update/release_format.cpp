#include "app/update/release_format.h"

#include "core/encoding.h"

namespace lumora::update {

std::string handoverMessage(std::string_view from, std::string_view to) {
    std::string message(kHandoverLabel);
    message.append(from).append("\n").append(to).append("\n");
    return message;
}

std::string digestField(std::string_view kind) {
    return std::string(kind) + "Sha256";
}

std::string versionField(std::string_view kind) {
    return std::string(kind) + "Version";
}

std::string bytesField(std::string_view kind) {
    return std::string(kind) + "Bytes";
}

std::optional<std::string> decodeKey(std::string_view text) {
    auto bytes = core::base64Decode(text);
    // Unused low bits of the last character could spell the same key differently, and
    // keys are compared as text.
    if (!bytes || bytes->size() != kKeyBytes || core::base64Encode(*bytes) != text) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace lumora::update
