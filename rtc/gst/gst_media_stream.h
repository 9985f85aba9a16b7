#pragma once
// A stream of this engine's tracks (the captured screen, or a remote peer's video).

#include <memory>
#include <string>
#include <vector>

#include "rtc/media_stream.h"

namespace lumora::rtc::gst {

class GstMediaStream final : public MediaStream {
public:
    GstMediaStream(std::string id, std::vector<std::shared_ptr<MediaStreamTrack>> tracks)
        : id_(std::move(id)), tracks_(std::move(tracks)) {}
    std::string id() const override { return id_; }
    std::vector<std::shared_ptr<MediaStreamTrack>> tracks() const override { return tracks_; }

private:
    std::string id_;
    std::vector<std::shared_ptr<MediaStreamTrack>> tracks_;
};

}  // namespace lumora::rtc::gst
