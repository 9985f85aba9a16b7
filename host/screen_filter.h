#pragma once
// The host's channel "lumora/screen_filter": "attach" puts a ScreenProcessor on the
// device's local video track with that id (moving it off the track it was on), "detach"
// takes it off. At most one track is filtered. Answers are booleans; false when the
// argument is not a non-empty text or the engine refused.

#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "host/screen_processor.h"
#include "platform/local_messenger.h"
#include "rtc/engine.h"

namespace lumora::host {

class ScreenFilter {
public:
    static constexpr char kChannel[] = "lumora/screen_filter";

    // Serves the channel on messenger until close(); both must outlive this object.
    // now is the processors' clock (monotonic milliseconds).
    ScreenFilter(platform::LocalMessenger& messenger, rtc::Engine& engine,
                 std::function<std::int64_t()> now = &ScreenProcessor::steadyMs);
    ~ScreenFilter();
    ScreenFilter(const ScreenFilter&) = delete;
    ScreenFilter& operator=(const ScreenFilter&) = delete;

    // Removes the handler, then the processor from its track.
    void close();

    const std::string& attachedTrack() const { return trackId_; }

private:
    QCoro::Task<platform::MethodResult> handle(std::string method, platform::MethodValue args);
    bool attach(const std::string& trackId);
    void detach(const std::string& trackId);

    platform::LocalMessenger& messenger_;
    rtc::Engine& engine_;
    std::function<std::int64_t()> now_;
    bool open_ = true;
    std::string trackId_;
    std::shared_ptr<ScreenProcessor> processor_;
};

}  // namespace lumora::host
