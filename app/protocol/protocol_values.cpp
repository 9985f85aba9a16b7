#include "app/protocol/protocol_values.h"

#include "app/protocol/message_fields.h"

namespace lumora::protocol {

using detail::Fields;
using detail::Unreadable;

std::optional<IceServer> IceServer::fromJson(const Json& value) noexcept {
    try {
        Fields f(value);
        // "urls" must be there, though it may be an empty array; required has already ruled out
        // null, which _strings would read as empty.
        return IceServer{detail::_strings(&f.required("urls")), f.optionalString("username"),
                         f.optionalString("credential")};
    } catch (...) {
        return std::nullopt;
    }
}

Json IceServer::toJson() const {
    Json out = Json::object();
    out["urls"] = urls;
    detail::putIfPresent(out, "username", username);
    detail::putIfPresent(out, "credential", credential);
    return out;
}

Json SdpPayload::toJson() const {
    return Json{{"kind", kind}, {"sdp", sdp}};
}

Json IcePayload::toJson() const {
    return Json{{"kind", kKind},
                {"candidate", candidate},
                {"sdpMid", detail::orNull(sdpMid)},
                {"sdpMLineIndex", detail::orNull(sdpMLineIndex)}};
}

std::optional<SignalPayload> SignalPayload::fromJson(const Json& value,
                                                     std::string* error) noexcept {
    try {
        Fields f(value);
        const Json* kindValue = f.find("kind");
        // A missing or non-text kind becomes an empty string, matches neither branch and ends in
        // the same error as an unknown one.
        std::string kind =
            kindValue && kindValue->is_string() ? kindValue->get<std::string>() : std::string();
        // One payload type serves both kinds, so the kind read is stored with it; it is what
        // toJson writes back.
        if (kind == "offer" || kind == "answer") {
            return SignalPayload(SdpPayload{kind, f.string("sdp")});
        }
        if (kind == IcePayload::kKind) {
            return SignalPayload(IcePayload{f.string("candidate"), f.optionalString("sdpMid"),
                                            f.optionalInteger<int>("sdpMLineIndex")});
        }
        throw Unreadable("unknown signal kind " + kind);
    } catch (const std::exception& e) {
        // Carries the text of the Unreadable thrown, for instance "missing sdp" for an offer
        // without one. On success error is left untouched.
        if (error) {
            *error = e.what();
        }
    } catch (...) {
    }
    return std::nullopt;
}

Json SignalPayload::toJson() const {
    return std::visit([](const auto& payload) { return payload.toJson(); }, value_);
}

// For an offer or answer the view points into this payload's own string, so it must not be kept
// longer than the payload.
std::string_view SignalPayload::kind() const {
    if (const auto* s = sdp()) {
        return s->kind;
    }
    return IcePayload::kKind;
}

std::optional<DevicePlatform> DevicePlatform::parse(std::string_view text) {
    // Compares against name(), which keeps each spelling in one place. A new platform must be
    // added to this list as well as to the switch there.
    for (DevicePlatform p : {DevicePlatform(windows), DevicePlatform(android)}) {
        if (p.name() == text) {
            return p;
        }
    }
    return std::nullopt;
}

std::string_view DevicePlatform::name() const {
    switch (value_) {
        case windows:
            return "windows";
        case android:
            return "android";
    }
    return {};
}

std::optional<DeviceEntry> DeviceEntry::fromJson(const Json& value) noexcept {
    try {
        Fields f(value);
        auto platformName = f.optionalString("platform");
        return DeviceEntry{f.string("deviceId"),
                           f.string("name"),
                           platformName ? DevicePlatform::parse(*platformName) : std::nullopt,
                           f.flag("online"),
                           detail::_date(f.find("lastSessionAt")),
                           f.optionalString("os")};
    } catch (...) {
        return std::nullopt;
    }
}

Json DeviceEntry::toJson() const {
    Json out = Json::object();
    out["deviceId"] = deviceId;
    out["name"] = name;
    out["platform"] = platform ? Json(platform->name()) : Json(nullptr);
    out["online"] = online;
    out["lastSessionAt"] = detail::dateOrNull(lastSessionAt);
    detail::putIfPresent(out, "os", os);
    return out;
}

}  // namespace lumora::protocol
