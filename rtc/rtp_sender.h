#pragma once
// The sending side of one track on a peer connection, with its live encoding limits.

#include <memory>

#include <qcoro/qcorotask.h>

#include "rtc/media_stream.h"
#include "rtc/types.h"

namespace lumora::rtc {

class RtpSender {
public:
    virtual ~RtpSender() = default;
    virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
    // What the encoder really runs now (not merely what was last asked for).
    virtual RtpParameters parameters() const = 0;
    // True only when the engine applied the parameters; false when it cannot yet
    // (e.g. before negotiation) or refuses them. Throws RtcError on a closed sender.
    virtual QCoro::Task<bool> setParameters(RtpParameters parameters) = 0;
};

}  // namespace lumora::rtc
