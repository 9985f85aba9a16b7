// Any bytes as the deployment file: read into settings or refused with DeploymentError,
// never another failure. Seeds name the CA file kept beside this source.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/main/deployment_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString baseDir = QStringLiteral(LUMORA_SOURCE_DIR "/tests/fuzz");
    try {
        const auto settings = lumora::app::DeploymentSettings::fromJson(
            std::string(reinterpret_cast<const char*>(data), size), baseDir);
        (void)settings.brokerTrust();
        (void)settings.brokerEndpoint();
    } catch (const lumora::app::DeploymentError&) {
    }
    return 0;
}
