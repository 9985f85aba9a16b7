#pragma once
// Builders of the control messages that travel on a session's "control" data channel:
// one JSON object per text frame, the kind in "t", the other keys in wire order.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::protocol {

using ControlMessage = nlohmann::ordered_json;

class Control {
public:
    // Pointer messages; x and y are the position on the remote picture in [0, 1].
    static ControlMessage tap(double x, double y);
    static ControlMessage down(double x, double y);
    static ControlMessage up(double x, double y);
    static ControlMessage move(double x, double y);
    static ControlMessage rclick(double x, double y);
    // dy in the console's logical pixels, positive scrolls the content down.
    static ControlMessage scroll(double x, double y, double dy);
    // "mods" is written only when the list is not empty.
    static ControlMessage key(std::string_view key, const std::vector<std::string>& mods = {});
    static ControlMessage text(std::string_view text);
    static ControlMessage action(std::string_view name);
    static ControlMessage install(std::string_view url);
    static ControlMessage recording(bool on);
    static ControlMessage reboot();
    static ControlMessage screenPlaying();

    // Device to console.
    static ControlMessage result(std::string_view of, bool ok, std::string_view message);
    // "controlEnabled" is always true; "os" ("windows", "linux") follows the other keys.
    static ControlMessage info(std::string_view platform, int screenW, int screenH,
                               std::string_view os);
    static ControlMessage confirmPlayback();

    // The compact text frame of a message. Never throws: broken UTF-8 in a text is
    // replaced rather than failing the send.
    static std::string frame(const ControlMessage& message);
};

}  // namespace lumora::protocol
