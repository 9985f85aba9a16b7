#include "app/protocol/control.h"

namespace lumora::protocol {
namespace {

ControlMessage kind(std::string_view t) {
    ControlMessage m = ControlMessage::object();
    m["t"] = t;
    return m;
}

// The coordinates are stored unclamped: tap(0.5, 0.25) gives {"t":"tap","x":0.5,"y":0.25}.
ControlMessage pointer(std::string_view t, double x, double y) {
    ControlMessage m = kind(t);
    m["x"] = x;
    m["y"] = y;
    return m;
}

}  // namespace

ControlMessage Control::tap(double x, double y) {
    return pointer("tap", x, y);
}
ControlMessage Control::down(double x, double y) {
    return pointer("down", x, y);
}
ControlMessage Control::up(double x, double y) {
    return pointer("up", x, y);
}
ControlMessage Control::move(double x, double y) {
    return pointer("move", x, y);
}
ControlMessage Control::rclick(double x, double y) {
    return pointer("rclick", x, y);
}

ControlMessage Control::scroll(double x, double y, double dy) {
    ControlMessage m = pointer("scroll", x, y);
    m["dy"] = dy;
    return m;
}

ControlMessage Control::key(std::string_view key, const std::vector<std::string>& mods) {
    ControlMessage m = kind("key");
    m["key"] = key;
    // Leaving the key out loses nothing, because commandModifiers reads an absent "mods" as an
    // empty list.
    if (!mods.empty()) {
        m["mods"] = mods;
    }
    return m;
}

ControlMessage Control::text(std::string_view text) {
    ControlMessage m = kind("text");
    m["text"] = text;
    return m;
}

ControlMessage Control::action(std::string_view name) {
    ControlMessage m = kind("action");
    m["name"] = name;
    return m;
}

ControlMessage Control::install(std::string_view url) {
    ControlMessage m = kind("install");
    m["url"] = url;
    return m;
}

ControlMessage Control::recording(bool on) {
    ControlMessage m = kind("recording");
    m["on"] = on;
    return m;
}

ControlMessage Control::reboot() {
    return kind("reboot");
}
ControlMessage Control::screenPlaying() {
    return kind("screenPlaying");
}
ControlMessage Control::confirmPlayback() {
    return kind("confirmPlayback");
}

// An empty message is still written; on a failure supportMessageEffect replaces it with a text of
// its own.
ControlMessage Control::result(std::string_view of, bool ok, std::string_view message) {
    ControlMessage m = kind("result");
    m["of"] = of;
    m["ok"] = ok;
    m["message"] = message;
    return m;
}

ControlMessage Control::info(std::string_view platform, int screenW, int screenH,
                             std::string_view os) {
    ControlMessage m = kind("info");
    m["platform"] = platform;
    m["screenW"] = screenW;
    m["screenH"] = screenH;
    m["controlEnabled"] = true;
    m["os"] = os;
    return m;
}

std::string Control::frame(const ControlMessage& message) {
    // Indent -1 keeps the frame on one line, and false leaves non-ASCII text as UTF-8. The default
    // error handler would throw on broken UTF-8.
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lumora::protocol
