#pragma once
// Reading and writing the fields of a message object; shared by the message and value
// readers only.
//
// The readers throw Unreadable on the first field that does not fit; the public fromJson
// functions catch it (and anything else) and give nothing.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/protocol/protocol_message.h"
#include "app/protocol/protocol_values.h"
#include "core/clock.h"

namespace lumora::protocol::detail {

struct Unreadable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A view of one JSON object's fields. A missing key and a null value mean the same.
class Fields {
public:
    // Throws Unreadable unless value is an object.
    explicit Fields(const Json& value);

    // The value of key, or null when it is absent or null.
    const Json* find(std::string_view key) const;
    // Like find, but throws when there is none.
    const Json& required(std::string_view key) const;

    std::string string(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;

    template <class Int>
    Int integer(std::string_view key) const {
        return toInteger<Int>(required(key));
    }
    template <class Int>
    std::optional<Int> optionalInteger(std::string_view key) const {
        const Json* v = find(key);
        return v ? std::optional<Int>(toInteger<Int>(*v)) : std::nullopt;
    }
    // Any JSON number.
    std::optional<double> optionalNumber(std::string_view key) const;

    // Absent or null gives fallback; anything but a boolean throws.
    bool flag(std::string_view key, bool fallback = false) const;
    std::optional<bool> optionalFlag(std::string_view key) const;
    // True only for the JSON value true; any other value, of any type, is false.
    bool exactlyTrue(std::string_view key) const;

    // A JSON integer that fits Int; 2.0, "2" or 1e30 throw.
    template <class Int>
    static Int toInteger(const Json& v) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
                return static_cast<Int>(u);
            }
        } else if (v.is_number_integer()) {
            auto i = v.get<std::int64_t>();
            if (i >= std::numeric_limits<Int>::min() && i <= std::numeric_limits<Int>::max()) {
                return static_cast<Int>(i);
            }
        }
        throw Unreadable("not an integer in range");
    }

private:
    const Json& object_;
};

// A timestamp, or none when absent or null; any other value that is not a readable
// timestamp text throws. Times beyond the clock's range read as its first or last instant,
// so a broker's far "no limit" date never makes a message unreadable.
std::optional<core::WallTime> _date(const Json* value);
// An array whose every element T::fromJson reads.
template <class T>
std::vector<T> listOf(const Json& value) {
    if (!value.is_array()) {
        throw Unreadable("not an array");
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& element : value) {
        auto item = T::fromJson(element);
        if (!item) {
            throw Unreadable("unreadable list element");
        }
        out.push_back(std::move(*item));
    }
    return out;
}
// An array of ICE server objects.
std::vector<IceServer> _iceList(const Json& value);
// "platform" where a message requires a known one.
DevicePlatform requiredPlatform(const Fields& fields);
// An array of strings; empty when absent or null.
std::vector<std::string> _strings(const Json* value);

// True when no array or object inside value is nested more than maxDepth levels deep.
// Checked without recursion, so a hostile frame cannot exhaust the stack here.
bool nestedWithin(const Json& value, std::size_t maxDepth);

// Writers for the "always, null when absent" and "only when present" rules.
Json dateOrNull(const std::optional<core::WallTime>& time);
template <class T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}
template <class T>
void putIfPresent(Json& object, const char* key, const std::optional<T>& value) {
    if (value) {
        object[key] = *value;
    }
}
Json iceListJson(const std::vector<IceServer>& servers);

// One message kind's reader: throws Unreadable when the fields do not fit.
struct MessageKind {
    std::string_view type;
    std::shared_ptr<const ProtocolMessage> (*read)(const Fields& fields);
};
// The kinds of each flow, as defined beside their classes.
std::span<const MessageKind> deviceMessageKinds();
std::span<const MessageKind> supportMessageKinds();
std::span<const MessageKind> sessionMessageKinds();

}  // namespace lumora::protocol::detail
