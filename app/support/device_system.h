#pragma once
// Which system a connected device runs, as far as the console offers commands for it: its
// own "os" where it said one, else the common platform (a device that names no system is
// a Windows one). A system this build does not know is unknown: no system commands.

#include "app/protocol/support_messages.h"

namespace lumora::support {

enum class DeviceSystem { windows, linuxDesktop, android, unknown };

DeviceSystem deviceSystemOf(const protocol::SessionStarted& started);

}  // namespace lumora::support
