#pragma once
// The three limits the screen stream runs under, worst to best, and the routine that
// writes one into a video sender.

#include <memory>

#include <qcoro/qcorotask.h>

#include "rtc/rtp_sender.h"

namespace lumora::device {

enum class ScreenProfile { weak = 0, limited = 1, normal = 2 };

int maxBitrate(ScreenProfile profile);       // bit/s: 900000, 2000000, 4000000
double maxFramerate(ScreenProfile profile);  // frames/s: 6, 10, 15
const char* toString(ScreenProfile profile);

// Writes the profile's limits (and scaleResolutionDownBy = scale) into every encoding,
// preferring resolution over frame rate. True only when the engine took them; false for
// a sender without encodings or on any engine error.
QCoro::Task<bool> setScreenProfile(std::shared_ptr<rtc::RtpSender> sender, ScreenProfile profile,
                                   double scale = 1.0);

}  // namespace lumora::device
