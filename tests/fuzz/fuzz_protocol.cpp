// Arbitrary bytes into the broker message reader. The reader must never crash or throw,
// and a message it accepts must read back, once written, as the same message.
//
//   build-fuzz/tests/fuzz/fuzz_protocol -max_total_time=180 tests/fuzz/corpus/protocol

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/protocol/messages.h"

using lumora::protocol::Json;
using lumora::protocol::ProtocolMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json value = Json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) {
        return 0;
    }
    auto message = ProtocolMessage::fromJson(value);
    if (!message) {
        return 0;
    }
    const std::string written = message->toJson().dump();
    auto again = ProtocolMessage::fromJson(Json::parse(written, nullptr, false));
    if (!again) {
        std::fprintf(stderr, "written message unreadable: %s\n", written.c_str());
        std::abort();
    }
    const std::string rewritten = again->toJson().dump();
    if (rewritten != written) {
        std::fprintf(stderr, "round trip differs:\n%s\n%s\n", written.c_str(), rewritten.c_str());
        std::abort();
    }
    return 0;
}
