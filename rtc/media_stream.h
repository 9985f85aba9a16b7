#pragma once
// Local and remote media: a stream of tracks (the captured screen, the remote video).

#include <memory>
#include <string>
#include <vector>

namespace lumora::rtc {

class MediaStreamTrack {
public:
    virtual ~MediaStreamTrack() = default;
    virtual std::string id() const = 0;
    virtual std::string kind() const = 0;  // "video" or "audio"
    // Ends the track for good; a captured track stops capturing. Idempotent.
    virtual void stop() = 0;
    virtual bool ended() const = 0;
};

class MediaStream {
public:
    virtual ~MediaStream() = default;
    virtual std::string id() const = 0;
    virtual std::vector<std::shared_ptr<MediaStreamTrack>> tracks() const = 0;
    std::vector<std::shared_ptr<MediaStreamTrack>> videoTracks() const;
};

}  // namespace lumora::rtc
