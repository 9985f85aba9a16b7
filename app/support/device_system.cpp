#include "app/support/device_system.h"

namespace lumora::support {

DeviceSystem deviceSystemOf(const protocol::SessionStarted& started) {
    if (started.platform == protocol::DevicePlatform::android) {
        return DeviceSystem::android;
    }
    if (!started.os || *started.os == "windows") {
        return DeviceSystem::windows;
    }
    if (*started.os == "linux") {
        return DeviceSystem::linuxDesktop;
    }
    return DeviceSystem::unknown;
}

}  // namespace lumora::support
