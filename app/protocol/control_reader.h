#pragma once
// Total readers of control frames: decoding a frame, the device's field rules for an
// incoming command, and the console's handling of what the device sends back.
// Nothing here lets an exception escape except the command field readers, which throw
// ControlFieldError on purpose so the executor turns it into its failed reply.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/protocol/control.h"

namespace lumora::protocol {

// One text frame as a JSON object; nothing when it is not valid JSON or not an object.
std::optional<ControlMessage> parseControlFrame(std::string_view frame);

// "t" when it is text, else the empty text.
std::string controlKind(const ControlMessage& message);

// A command field of the wrong type. what() is a short Russian text for the specialist.
class ControlFieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Device-side field rules: absent or null gives the default (0, empty text, no
// modifiers); a value of another type throws ControlFieldError. Numbers may be
// integers or floating point.
double commandNumber(const ControlMessage& message, std::string_view key);
std::string commandText(const ControlMessage& message, std::string_view key);
std::vector<std::string> commandModifiers(const ControlMessage& message);

// "recording": on only for JSON true.
bool recordingOn(const ControlMessage& message);
// The kinds a portal session still honours (pointer, key and text input).
bool portalSessionHonours(std::string_view kind);

// What the device reported in "info".
struct ControlInfo {
    std::string platform;
    int screenW = 0;
    int screenH = 0;
    bool controlEnabled = true;
    bool operator==(const ControlInfo&) const = default;
};

// The last "result" worth showing to the specialist.
struct ControlResult {
    std::string of;
    bool ok = false;
    std::string message;
    bool operator==(const ControlResult&) const = default;
};

// What one incoming frame does to a support session; the session applies it.
struct SupportFrameEffect {
    bool notify = false;                      // tell listeners
    std::optional<ControlInfo> info;          // replace the device facts
    std::optional<ControlResult> lastResult;  // replace the last result
    bool clearRebootPending = false;          // the device will not come back from a reboot
};

SupportFrameEffect supportFrameEffect(std::string_view frame);
// The same for an already decoded message.
SupportFrameEffect supportMessageEffect(const ControlMessage& message);

}  // namespace lumora::protocol
