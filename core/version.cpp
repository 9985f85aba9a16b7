/*
 * Returns the version text and build number that the build defines as macros.
 */
#include "core/version.h"

namespace lumora::core {

std::string versionLabel() {
    return LUMORA_VERSION;
}

int buildNumber() {
    return LUMORA_BUILD;
}

}  // namespace lumora::core
