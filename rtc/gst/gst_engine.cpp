/*
 * Sets up GStreamer and hands out connections, renderers and source tracks. Calls that create
 * these go through ensureGstInitialized first, so they wait if the background set-up is still
 * running. Tracks from the capturer and from createSourceTrack both pass through remember(), which
 * is how setFrameProcessor finds them by id.
 */
#include "rtc/gst/gst_engine.h"

#include "rtc/gst/gst_peer_connection.h"
#include "rtc/gst/gst_refs.h"
#include "rtc/gst/gst_video_renderer.h"

namespace lumora::rtc::gst {

GstEngine::GstEngine(bool relayOnly, Setup setup)
    : relayOnly_(relayOnly), capturer_([this](const auto& track) { remember(track); }) {
    if (setup == Setup::inBackground)
        setUp_ = std::thread(ensureGstInitialized);
    else
        ensureGstInitialized();
}

GstEngine::~GstEngine() {
    // Destroying a std::thread that is still joinable would terminate the process.
    if (setUp_.joinable())
        setUp_.join();
}

QCoro::Task<std::shared_ptr<PeerConnection>> GstEngine::createPeerConnection(
    RtcConfiguration configuration) {
    ensureGstInitialized();
    if (relayOnly_) {
        configuration.iceTransportPolicy = "relay";
    }
    co_return GstPeerConnection::create(configuration);
}

std::unique_ptr<VideoRenderer> GstEngine::createRenderer() {
    ensureGstInitialized();
    return std::make_unique<GstVideoRenderer>();
}

bool GstEngine::setFrameProcessor(const std::string& trackId,
                                  std::shared_ptr<FrameProcessor> processor) {
    auto it = tracks_.find(trackId);
    // The map holds weak pointers, so it keeps no track alive; an unknown id, a released track and
    // an ended one all give false.
    auto track = it == tracks_.end() ? nullptr : it->second.lock();
    if (!track || track->ended())
        return false;
    track->setFrameProcessor(std::move(processor));
    return true;
}

std::shared_ptr<VideoSourceTrack> GstEngine::createTestPatternTrack(int width, int height,
                                                                    int framesPerSecond) {
    return createSourceTrack("videotestsrc is-live=true pattern=ball ! video/x-raw,width=" +
                                 std::to_string(width) + ",height=" + std::to_string(height),
                             framesPerSecond);
}

std::shared_ptr<VideoSourceTrack> GstEngine::createSourceTrack(const std::string& sourceDescription,
                                                               int framesPerSecond) {
    ensureGstInitialized();
    auto track = VideoSourceTrack::start(sourceDescription, framesPerSecond);
    remember(track);
    return track;
}

void GstEngine::remember(const std::shared_ptr<VideoSourceTrack>& track) {
    // Entries of released tracks are dropped whenever a new one is added, so the map does not grow
    // with each capture. erase() returns the next valid iterator, hence no increment in the loop
    // header.
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        it = it->second.expired() ? tracks_.erase(it) : std::next(it);
    }
    tracks_[track->id()] = track;
}

}  // namespace lumora::rtc::gst
