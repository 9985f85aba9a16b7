#include "app/device/codec_probe.h"

#include <algorithm>

namespace lumora::device {

std::optional<std::string> probeCodecName(int exitCode) {
    switch (exitCode) {
        case 65:
            return "H265";
        case 64:
            return "H264";
        case 8:
            return "VP8";
        case 9:
            return "VP9";
        case 10:
            return "AV1";
        default:
            return std::nullopt;
    }
}

QCoro::Task<std::optional<std::string>> probeDevice(platform::ProcessRunner& runner,
                                                    std::string program, core::Duration timeout) {
    // The runner drains both streams while the probe runs, and its limit includes the time
    // spent starting the process; the lines are for diagnosis only.
    auto running = runner.run(std::move(program), {"--probe-video"}, timeout);
    const auto result = co_await running;
    const int code = result.exited() ? result.exitCode : -1;
    co_return probeCodecName(code);
}

}  // namespace lumora::device
