/*
 * Reads values leniently through the typed accessors, giving a fallback or null on a mismatch.
 */
#include "platform/method_value.h"

namespace lumora::platform {

std::int64_t MethodValue::intOr(std::int64_t fallback) const {
    if (const auto* v = asInt32()) {
        return *v;
    }
    if (const auto* v = asInt64()) {
        return *v;
    }
    return fallback;
}

std::string MethodValue::textOr(std::string fallback) const {
    if (const auto* v = asText()) {
        return *v;
    }
    return fallback;
}

const MethodValue& MethodValue::operator[](const std::string& key) const {
    // Static, so the returned reference stays valid and lookups chain: v["a"]["b"] is null when
    // "a" is missing.
    static const MethodValue none;
    const Map* map = asMap();
    if (!map) {
        return none;
    }
    auto it = map->find(key);
    return it == map->end() ? none : it->second;
}

}  // namespace lumora::platform
