/*
 * Reads control frames under two policies. The command readers throw when a field has the wrong
 * type, while the readers of device replies fall back to a default. Both look values up through
 * field(), which treats absent and null alike. supportFrameEffect parses a frame and passes it to
 * supportMessageEffect, which only describes the change and leaves applying it to the caller.
 */
#include "app/protocol/control_reader.h"

#include <array>
#include <cmath>
#include <limits>

namespace lumora::protocol {
namespace {

// The pointer returned leads into the message, so it must not outlive the message or a change to
// it.
const ControlMessage* field(const ControlMessage& message, std::string_view key) {
    if (!message.is_object()) {
        return nullptr;
    }
    auto it = message.find(key);
    if (it == message.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Marked noreturn because the callers go straight on to read the value after their type check.
[[noreturn]] void wrongType(std::string_view key) {
    throw ControlFieldError("Неверное значение поля «" + std::string(key) + "»");
}

// Truncates towards zero into int range; anything that is not a number gives 0.
int truncatedInt(const ControlMessage* value) {
    if (value == nullptr || !value->is_number()) {
        return 0;
    }
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    // Must come before the signed test, which is also true for unsigned values. A number above the
    // int64 range read as signed could turn negative and clamp to the wrong end. 4000000000 gives
    // 2147483647 here.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(hi) ? hi : static_cast<int>(v);
    }
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        return v < lo ? lo : v > hi ? hi : static_cast<int>(v);
    }
    const double v = std::trunc(value->get<double>());
    // NaN compares false with both limits and would reach the cast, which is undefined for it.
    if (std::isnan(v)) {
        return 0;
    }
    // The limits are checked before the cast because converting an out-of-range double to int is
    // undefined. 1079.9 gives 1079 and 1e300 gives the largest int.
    return v < lo ? lo : v > hi ? hi : static_cast<int>(v);
}

std::string textOr(const ControlMessage* value, std::string fallback) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

bool boolOr(const ControlMessage* value, bool fallback) {
    return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace

std::optional<ControlMessage> parseControlFrame(std::string_view frame) {
    // With exceptions off, invalid JSON yields a discarded value, which is not an object either,
    // so the one check below covers both cases.
    ControlMessage parsed = ControlMessage::parse(frame, nullptr, false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

std::string controlKind(const ControlMessage& message) {
    return textOr(field(message, "t"), "");
}

double commandNumber(const ControlMessage& message, std::string_view key) {
    const ControlMessage* value = field(message, key);
    if (value == nullptr) {
        return 0.0;
    }
    // Numeric text and booleans are not converted: "0.5" or true in a number field throws.
    if (!value->is_number()) {
        wrongType(key);
    }
    return value->get<double>();
}

std::string commandText(const ControlMessage& message, std::string_view key) {
    const ControlMessage* value = field(message, key);
    if (value == nullptr) {
        return {};
    }
    if (!value->is_string()) {
        wrongType(key);
    }
    return value->get<std::string>();
}

std::vector<std::string> commandModifiers(const ControlMessage& message) {
    const ControlMessage* value = field(message, "mods");
    if (value == nullptr) {
        return {};
    }
    if (!value->is_array()) {
        wrongType("mods");
    }
    std::vector<std::string> mods;
    mods.reserve(value->size());
    for (const auto& entry : *value) {
        // One bad entry fails the whole command rather than shortening the list: ["ctrl", 5]
        // throws. A null entry throws as well, unlike a null "mods".
        if (!entry.is_string()) {
            wrongType("mods");
        }
        mods.push_back(entry.get<std::string>());
    }
    return mods;
}

bool recordingOn(const ControlMessage& message) {
    const ControlMessage* value = field(message, "on");
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool portalSessionHonours(std::string_view kind) {
    static constexpr std::array<std::string_view, 8> kHonoured{"tap", "rclick", "down", "move",
                                                               "up",  "scroll", "key",  "text"};
    for (auto k : kHonoured) {
        if (k == kind) {
            return true;
        }
    }
    return false;
}

SupportFrameEffect supportFrameEffect(std::string_view frame) {
    auto message = parseControlFrame(frame);
    if (!message) {
        return {};
    }
    return supportMessageEffect(*message);
}

SupportFrameEffect supportMessageEffect(const ControlMessage& message) {
    SupportFrameEffect effect;
    // Needed for callers that pass a message directly; supportFrameEffect has already ruled this
    // out.
    if (!message.is_object()) {
        return effect;
    }
    const std::string kind = controlKind(message);
    if (kind == "info") {
        // The facts are built afresh, not merged with earlier ones: an "info" with only "platform"
        // gives a 0 by 0 screen with control enabled.
        effect.info = ControlInfo{textOr(field(message, "platform"), ""),
                                  truncatedInt(field(message, "screenW")),
                                  truncatedInt(field(message, "screenH")),
                                  boolOr(field(message, "controlEnabled"), true)};
        effect.notify = true;
        return effect;
    }
    if (kind == "result") {
        ControlResult result{textOr(field(message, "of"), ""), boolOr(field(message, "ok"), false),
                             textOr(field(message, "message"), "")};
        // A missing "ok" counts as failure, so {"t":"result","of":"reboot"} clears the pending
        // reboot and shows "Не выполнено: reboot".
        effect.clearRebootPending = result.of == "reboot" && !result.ok;
        if (result.message.empty()) {
            if (result.ok) {
                // A success without text gives no notification and no lastResult, so the result
                // shown before stays.
                return effect;
            }
            result.message = "Не выполнено: " + result.of;
        }
        effect.lastResult = std::move(result);
        effect.notify = true;
        return effect;
    }
    // Any other kind, even an empty one, notifies listeners and changes nothing else.
    effect.notify = true;
    return effect;
}

}  // namespace lumora::protocol
