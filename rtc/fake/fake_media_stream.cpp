/*
 * Tracks here tie a local capture to the shared state: construction registers an open record, and
 * the first stop closes that record and lets the state drop the track's frame processor. Streams
 * group tracks and ask them whether they have ended.
 */
#include "rtc/fake/fake_media_stream.h"

#include "rtc/fake/fake_state.h"

namespace lumora::rtc::fake {

FakeTrack::FakeTrack(std::shared_ptr<FakeState> state, std::string id, std::string kind)
    : state_(std::move(state)), id_(std::move(id)), kind_(std::move(kind)) {
    if (state_) {
        record_ = state_->track(kind_ + " track " + id_);
    }
}

void FakeTrack::stop() {
    ++stopCalls_;
    if (ended_) {
        return;
    }
    ended_ = true;
    if (record_) {
        record_->open = false;
    }
    if (state_) {
        state_->trackStopped(id_);
    }
}

std::vector<std::shared_ptr<MediaStreamTrack>> FakeMediaStream::tracks() const {
    return {tracks_.begin(), tracks_.end()};
}

// An empty stream counts as stopped.
bool FakeMediaStream::stopped() const {
    for (const auto& t : tracks_) {
        if (!t->ended()) {
            return false;
        }
    }
    return true;
}

}  // namespace lumora::rtc::fake
