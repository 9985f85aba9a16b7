#include "platform/os_name.h"

namespace lumora::platform {

const char* osName() {
    return "windows";
}

}  // namespace lumora::platform
