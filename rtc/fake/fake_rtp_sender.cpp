/*
 * Parameter changes are logged, may wait in the shared state, and are then applied, refused or
 * overridden by a scripted read-back; a sender starts with one default encoding.
 */
#include "rtc/fake/fake_rtp_sender.h"

#include "rtc/fake/fake_state.h"

namespace lumora::rtc::fake {

FakeRtpSender::FakeRtpSender(std::shared_ptr<FakeState> state,
                             std::shared_ptr<MediaStreamTrack> track,
                             std::shared_ptr<MediaStream> stream)
    : state_(std::move(state)), track_(std::move(track)), stream_(std::move(stream)) {
    current_.encodings.push_back(RtpEncodingParameters{});
}

QCoro::Task<bool> FakeRtpSender::setParameters(RtpParameters parameters) {
    auto self = shared_from_this();
    setCalls_.push_back(parameters);
    if (closed_) {
        throw RtcError("sender is closed");
    }
    co_await state_->step(Op::SetParameters);
    // Checked again because the connection may have closed the sender during the wait.
    if (closed_) {
        throw RtcError("sender is closed");
    }
    if (!accepting_) {
        co_return false;
    }
    current_ = readBack_ ? *readBack_ : std::move(parameters);
    co_return true;
}

}  // namespace lumora::rtc::fake
