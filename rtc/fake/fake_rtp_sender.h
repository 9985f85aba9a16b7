#pragma once
// A fake RTP sender: records every setParameters call; a test scripts the answer
// (apply, refuse, or claim success while the encoder reads back something else).

#include <memory>
#include <optional>
#include <vector>

#include "rtc/rtp_sender.h"

namespace lumora::rtc::fake {

class FakeState;

class FakeRtpSender final : public RtpSender, public std::enable_shared_from_this<FakeRtpSender> {
public:
    FakeRtpSender(std::shared_ptr<FakeState> state, std::shared_ptr<MediaStreamTrack> track,
                  std::shared_ptr<MediaStream> stream);

    std::shared_ptr<MediaStreamTrack> track() const override { return track_; }
    RtpParameters parameters() const override { return current_; }
    QCoro::Task<bool> setParameters(RtpParameters parameters) override;

    std::shared_ptr<MediaStream> stream() const { return stream_; }
    // Every call, in order, including refused ones.
    const std::vector<RtpParameters>& setCalls() const { return setCalls_; }

    // false: later calls answer false and change nothing.
    void setAccepting(bool accepting) { accepting_ = accepting; }
    // Set: later calls answer true but parameters() reads back this instead.
    void setReadBack(std::optional<RtpParameters> readBack) { readBack_ = std::move(readBack); }
    // What the encoder runs now, as if the engine had changed it by itself.
    void setCurrent(RtpParameters parameters) { current_ = std::move(parameters); }
    void markClosed() { closed_ = true; }

private:
    std::shared_ptr<FakeState> state_;
    std::shared_ptr<MediaStreamTrack> track_;
    std::shared_ptr<MediaStream> stream_;
    RtpParameters current_;
    std::vector<RtpParameters> setCalls_;
    bool accepting_ = true;
    std::optional<RtpParameters> readBack_;
    bool closed_ = false;
};

}  // namespace lumora::rtc::fake
