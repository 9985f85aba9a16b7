/*
 * Turns one text frame into one typed command, and tells a command's wire kind and whether it
 * counts as input. decodeControlCommand parses the frame, settles the session's own kinds itself
 * and hands the rest to executorCommand. The field readers used there throw on a wrong type, and
 * the catch in decodeControlCommand makes that a MalformedCommand.
 */
#include "app/protocol/control_command.h"

#include <array>
#include <utility>

#include "app/protocol/control_reader.h"

namespace lumora::protocol {
namespace {

using PointerKind = PointerCommand::Kind;

// Searched by name when decoding and by Kind in commandKind, so a new pointer kind needs a row
// here to work in both directions.
constexpr std::array<std::pair<std::string_view, PointerKind>, 5> kPointerKinds{{
    {"tap", PointerKind::tap},
    {"down", PointerKind::down},
    {"move", PointerKind::move},
    {"up", PointerKind::up},
    {"rclick", PointerKind::rclick},
}};

// The executor's kinds read "x" and "y" first, whatever they are, so a wrong type there
// fails each of them; the session's own kinds never look at them.
ControlCommand executorCommand(const ControlMessage& m, const std::string& kind) {
    // For example {"t":"text","text":"a","x":"1"} throws here and ends as a malformed "text",
    // although a text command has no position. An unknown kind with such an "x" is malformed too,
    // not unknown.
    const double x = commandNumber(m, "x");
    const double y = commandNumber(m, "y");
    for (const auto& [name, pointer] : kPointerKinds) {
        if (kind == name) {
            return PointerCommand{pointer, x, y};
        }
    }
    if (kind == "scroll") {
        return ScrollCommand{x, y, commandNumber(m, "dy")};
    }
    if (kind == "key") {
        // Braces evaluate left to right, so when both fields are wrong the error names "key".
        return KeyCommand{commandText(m, "key"), commandModifiers(m)};
    }
    if (kind == "text") {
        return TextCommand{commandText(m, "text")};
    }
    if (kind == "action") {
        return ActionCommand{commandText(m, "name")};
    }
    if (kind == "install") {
        return InstallCommand{};
    }
    // The kind is empty here when "t" was absent or not text.
    return UnknownCommand{kind};
}

}  // namespace

std::optional<ControlCommand> decodeControlCommand(std::string_view frame) {
    const std::optional<ControlMessage> message = parseControlFrame(frame);
    if (!message) {
        return std::nullopt;
    }
    const std::string kind = controlKind(*message);
    // These three kinds are settled before executorCommand, so {"t":"reboot","x":"a"} is still a
    // reboot. recordingOn reads any value that is not a boolean as off instead of throwing, so it
    // can stay outside the try.
    if (kind == "recording") {
        return RecordingCommand{recordingOn(*message)};
    }
    if (kind == "reboot") {
        return RebootCommand{};
    }
    if (kind == "screenPlaying") {
        return ScreenPlayingCommand{};
    }
    try {
        return executorCommand(*message, kind);
    } catch (const ControlFieldError& e) {
        return MalformedCommand{kind, e.what()};
    }
}

std::string commandKind(const ControlCommand& command) {
    // One overload per alternative of the variant: a new command type without its own overload
    // here does not compile.
    struct Kind {
        std::string operator()(const PointerCommand& c) const {
            for (const auto& [name, pointer] : kPointerKinds) {
                if (c.kind == pointer) {
                    return std::string(name);
                }
            }
            // Reached only by a Kind value without a row in kPointerKinds; the five declared ones
            // all have one.
            return {};
        }
        std::string operator()(const ScrollCommand&) const { return "scroll"; }
        std::string operator()(const KeyCommand&) const { return "key"; }
        std::string operator()(const TextCommand&) const { return "text"; }
        std::string operator()(const ActionCommand&) const { return "action"; }
        std::string operator()(const InstallCommand&) const { return "install"; }
        std::string operator()(const RecordingCommand&) const { return "recording"; }
        std::string operator()(const RebootCommand&) const { return "reboot"; }
        std::string operator()(const ScreenPlayingCommand&) const { return "screenPlaying"; }
        std::string operator()(const UnknownCommand& c) const { return c.kind; }
        std::string operator()(const MalformedCommand& c) const { return c.kind; }
    };
    return std::visit(Kind{}, command);
}

bool isInput(const ControlCommand& command) {
    // A malformed command has lost its type, so its kind decides: a broken "tap" is still input, a
    // broken "action" is not. The names in portalSessionHonours must therefore match the
    // alternatives listed below.
    if (const auto* malformed = std::get_if<MalformedCommand>(&command)) {
        return portalSessionHonours(malformed->kind);
    }
    return std::holds_alternative<PointerCommand>(command) ||
           std::holds_alternative<ScrollCommand>(command) ||
           std::holds_alternative<KeyCommand>(command) ||
           std::holds_alternative<TextCommand>(command);
}

}  // namespace lumora::protocol
