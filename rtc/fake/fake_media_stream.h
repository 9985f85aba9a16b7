#pragma once
// Fake media: tracks that record stop calls and streams of them. Local (captured)
// tracks count as open objects until stopped; remote ones end with their connection.

#include <memory>
#include <string>
#include <vector>

#include "rtc/media_stream.h"

namespace lumora::rtc::fake {

class FakeState;
struct OpenRecord;

class FakeTrack final : public MediaStreamTrack {
public:
    // A null state makes a remote track that is not counted as open.
    FakeTrack(std::shared_ptr<FakeState> state, std::string id, std::string kind);

    std::string id() const override { return id_; }
    std::string kind() const override { return kind_; }
    void stop() override;
    bool ended() const override { return ended_; }

    int stopCalls() const { return stopCalls_; }
    // The far end went away (remote tracks).
    void end() { ended_ = true; }
    // The desktop stopped the capture (local tracks): stopped, and the owner told.
    void endBySource() {
        stop();
        notifyEnded();
    }

private:
    std::shared_ptr<FakeState> state_;
    std::shared_ptr<OpenRecord> record_;
    std::string id_;
    std::string kind_;
    bool ended_ = false;
    int stopCalls_ = 0;
};

class FakeMediaStream final : public MediaStream {
public:
    explicit FakeMediaStream(std::string id) : id_(std::move(id)) {}

    std::string id() const override { return id_; }
    std::vector<std::shared_ptr<MediaStreamTrack>> tracks() const override;

    void addTrack(std::shared_ptr<FakeTrack> track) { tracks_.push_back(std::move(track)); }
    const std::vector<std::shared_ptr<FakeTrack>>& fakeTracks() const { return tracks_; }
    // True when every track has been stopped.
    bool stopped() const;

private:
    std::string id_;
    std::vector<std::shared_ptr<FakeTrack>> tracks_;
};

}  // namespace lumora::rtc::fake
