/*
 * Checks and converts the fields of one JSON object for the message and value readers. Lookups go
 * through Fields::find, which makes an absent key and a null look alike; the typed getters build
 * on it and throw Unreadable on a wrong type. The free functions read dates, lists and the
 * platform by the same rule, and the last two write values back as JSON. nestedWithin stands
 * apart: it measures nesting and answers with a bool instead of throwing.
 */
#include "app/protocol/message_fields.h"

#include "core/time_stamp.h"

namespace lumora::protocol::detail {

// Keeps a reference, not a copy: the JSON value must outlive this object, and the pointers find
// returns lead into it.
Fields::Fields(const Json& value) : object_(value) {
    if (!value.is_object()) {
        throw Unreadable("not an object");
    }
}

const Json* Fields::find(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const Json& Fields::required(std::string_view key) const {
    if (const Json* v = find(key)) {
        return *v;
    }
    throw Unreadable("missing " + std::string(key));
}

std::string Fields::string(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_string()) {
        throw Unreadable("not a string: " + std::string(key));
    }
    return v.get<std::string>();
}

std::optional<std::string> Fields::optionalString(std::string_view key) const {
    // find settles absence first, so string() can throw here only for a value of the wrong type.
    return find(key) ? std::optional<std::string>(string(key)) : std::nullopt;
}

std::optional<double> Fields::optionalNumber(std::string_view key) const {
    const Json* v = find(key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        throw Unreadable("not a number: " + std::string(key));
    }
    return v->get<double>();
}

bool Fields::flag(std::string_view key, bool fallback) const {
    return optionalFlag(key).value_or(fallback);
}

std::optional<bool> Fields::optionalFlag(std::string_view key) const {
    const Json* v = find(key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        throw Unreadable("not a boolean: " + std::string(key));
    }
    return v->get<bool>();
}

bool Fields::exactlyTrue(std::string_view key) const {
    const Json* v = find(key);
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<core::WallTime> _date(const Json* value) {
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw Unreadable("timestamp not a string");
    }
    // Text that cannot be parsed throws below, so an empty result from this function means absent
    // or null and nothing else.
    auto time = core::parseTimestampClamped(value->get_ref<const std::string&>());
    if (!time) {
        throw Unreadable("unreadable timestamp");
    }
    return time;
}

std::vector<IceServer> _iceList(const Json& value) {
    return listOf<IceServer>(value);
}

// Stricter than DeviceEntry::fromJson, which keeps an entry whose platform name is unknown.
DevicePlatform requiredPlatform(const Fields& fields) {
    auto platform = DevicePlatform::parse(fields.string("platform"));
    if (!platform) {
        throw Unreadable("unknown platform");
    }
    return *platform;
}

// An absent key, a null and an empty array all give the same empty list; one entry of another type
// rejects the whole array.
std::vector<std::string> _strings(const Json* value) {
    if (!value || value->is_null()) {
        return {};
    }
    if (!value->is_array()) {
        throw Unreadable("not an array of strings");
    }
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const Json& entry : *value) {
        if (!entry.is_string()) {
            throw Unreadable("not an array of strings");
        }
        out.push_back(entry.get<std::string>());
    }
    return out;
}

// The outermost value has depth 0 and only arrays and objects count. With maxDepth 2, [[1]]
// passes, since its arrays sit at 0 and 1, while [[[]]] has one at depth 2 and fails.
bool nestedWithin(const Json& value, std::size_t maxDepth) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        // Copied out before pop_back, which destroys the entry; the pushes below may also move the
        // vector's storage.
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) {
            continue;
        }
        if (depth >= maxDepth) {
            return false;
        }
        for (const Json& child : *node) {
            pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

Json dateOrNull(const std::optional<core::WallTime>& time) {
    return time ? Json(core::formatTimestamp(*time)) : Json(nullptr);
}

Json iceListJson(const std::vector<IceServer>& servers) {
    // Made an array at once, so that no servers are written as [] and not as null.
    Json out = Json::array();
    for (const auto& server : servers) {
        out.push_back(server.toJson());
    }
    return out;
}

}  // namespace lumora::protocol::detail
