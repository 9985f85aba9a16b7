// Any bytes as the broker's config file. The reader gives a config or an error naming the
// key, and every number it accepts lies in its documented range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "broker/broker_config.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = lumora::fuzz::scratchFolder() + "/broker.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::string error;
    const auto config = lumora::broker::BrokerConfig::load(path, error);
    if (!config) {
        if (error.empty()) {
            std::abort();
        }
        return 0;
    }
    if (config->port < 1 || config->port > 65535 || config->maxSessions < 1 ||
        config->codeSeconds < 1 || config->keptSessions < 1 || config->host.empty() ||
        (config->turn && (config->turn->ttlSeconds < 60))) {
        std::abort();
    }
    return 0;
}
