#pragma once
// Runs the program's own executable in its codec probe mode and turns the exit code into
// the name of the codec this machine encodes best.

#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "platform/process_runner.h"

namespace lumora::device {

// "H265" (65), "H264" (64), "VP8" (8), "VP9" (9), "AV1" (10); nothing for any other code.
std::optional<std::string> probeCodecName(int exitCode);

// Starts program with "--probe-video", discards its output, and kills it when timeout
// (counted from the call) runs out. Nothing when it could not start, crashed, was killed
// or exited with an unknown code.
QCoro::Task<std::optional<std::string>> probeDevice(platform::ProcessRunner& runner,
                                                    std::string program, core::Duration timeout);

}  // namespace lumora::device
