#pragma once
// The two key tables shared by both ends: how a console keystroke becomes a "key" or
// "text" message, and how a key name becomes a Windows virtual-key code on the device.

#include <optional>
#include <string>
#include <string_view>

#include "app/protocol/control.h"

namespace lumora::protocol {

// key: the logical key as Qt names it (a Qt::Key value); character: the text the key
// event produced, if any; then the four modifier states at that moment; usLatin: the
// letter or digit of the same physical key on a US keyboard, if known. Returns the
// message to send, or nothing (modifier keys alone, unnamed keys with Ctrl/Alt/Meta
// that are neither a Latin letter or digit nor on a US letter or digit key, keys
// producing no printable text). A shortcut under a non-Latin layout thereby goes as the
// shortcut of the key's place.
std::optional<ControlMessage> controlForKey(int key, const std::optional<std::string>& character,
                                            bool ctrl, bool alt, bool shift, bool meta,
                                            std::optional<char> usLatin = std::nullopt);

// Virtual-key code of a key name, or nothing when the key is unknown.
std::optional<int> windowsVirtualKey(std::string_view name);
// 17 ctrl, 18 alt, 16 shift, 91 win; nothing for any other name.
std::optional<int> windowsModifierKey(std::string_view name);

}  // namespace lumora::protocol
