#include "platform/os_name.h"

namespace lumora::platform {

const char* osName() {
    return "linux";
}

}  // namespace lumora::platform
