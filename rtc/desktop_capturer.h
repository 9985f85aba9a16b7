#pragma once
// Screens (and windows) that can be captured, and display-media capture of one of them.

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "rtc/media_stream.h"
#include "rtc/types.h"

namespace lumora::rtc {

class DesktopCapturer {
public:
    virtual ~DesktopCapturer() = default;
    // Screens first, in the platform's order (the primary screen first).
    virtual QCoro::Task<std::vector<DesktopSource>> getSources() = 0;
    // A stream with one video track of the chosen source at the asked frame rate, the
    // pointer drawn in. Throws RtcError when the source cannot be captured.
    virtual QCoro::Task<std::shared_ptr<MediaStream>> getDisplayMedia(
        MediaConstraints constraints) = 0;
};

}  // namespace lumora::rtc
