#pragma once
// Local and remote media: a stream of tracks (the captured screen, the remote video).

#include <functional>
#include <memory>
#include <string>
#include <utility>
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

    // Called once, on the main thread, when the source ends the track by itself (the
    // desktop stopped the sharing); never after stop().
    void onEnded(std::function<void()> handler) { endedHandler_ = std::move(handler); }

protected:
    void notifyEnded() {
        if (auto handler = std::exchange(endedHandler_, nullptr)) {
            handler();
        }
    }

private:
    std::function<void()> endedHandler_;
};

class MediaStream {
public:
    virtual ~MediaStream() = default;
    virtual std::string id() const = 0;
    virtual std::vector<std::shared_ptr<MediaStreamTrack>> tracks() const = 0;
    std::vector<std::shared_ptr<MediaStreamTrack>> videoTracks() const;
};

}  // namespace lumora::rtc
