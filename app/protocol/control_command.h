#pragma once
// What the console asks the device to do, decoded once from a control frame into one
// typed command. The device's filters and its executor work on these, never on JSON.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumora::protocol {

// "tap", "down", "move", "up", "rclick" at the point on the remote picture.
struct PointerCommand {
    enum class Kind { tap, down, move, up, rclick };
    Kind kind;
    double x = 0;
    double y = 0;
    bool operator==(const PointerCommand&) const = default;
};
struct ScrollCommand {
    double x = 0;
    double y = 0;
    double dy = 0;
    bool operator==(const ScrollCommand&) const = default;
};
struct KeyCommand {
    std::string key;
    std::vector<std::string> mods;
    bool operator==(const KeyCommand&) const = default;
};
struct TextCommand {
    std::string text;
    bool operator==(const TextCommand&) const = default;
};
struct ActionCommand {
    std::string name;
    bool operator==(const ActionCommand&) const = default;
};
struct InstallCommand {
    bool operator==(const InstallCommand&) const = default;
};
struct RecordingCommand {
    bool on = false;  // only JSON true counts
    bool operator==(const RecordingCommand&) const = default;
};
struct RebootCommand {
    bool operator==(const RebootCommand&) const = default;
};
struct ScreenPlayingCommand {
    bool operator==(const ScreenPlayingCommand&) const = default;
};
// A kind this device does not know: no reply.
struct UnknownCommand {
    std::string kind;
    bool operator==(const UnknownCommand&) const = default;
};
// A command whose field has the wrong type: it fails with error (a short Russian text
// for the specialist) as the reply of its kind.
struct MalformedCommand {
    std::string kind;
    std::string error;
    bool operator==(const MalformedCommand&) const = default;
};

using ControlCommand = std::variant<PointerCommand, ScrollCommand, KeyCommand, TextCommand,
                                    ActionCommand, InstallCommand, RecordingCommand, RebootCommand,
                                    ScreenPlayingCommand, UnknownCommand, MalformedCommand>;

// One text frame; nothing when it is not a JSON object. Absent or null fields take their
// defaults (0, empty text, no modifiers).
std::optional<ControlCommand> decodeControlCommand(std::string_view frame);

// The wire "t" of a command ("" for an object without a text "t").
std::string commandKind(const ControlCommand& command);

// Pointer, wheel, key and text input: all a portal session honours.
bool isInput(const ControlCommand& command);

}  // namespace lumora::protocol
