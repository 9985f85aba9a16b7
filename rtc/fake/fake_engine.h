#pragma once
// The scriptable, deterministic engine for tests. It keeps every object it made so a
// test can look at what was done to them, fires events only when told to, fails or
// holds back async steps on request, and says what was left open.
//
//   FakeEngine engine;
//   engine.setHold(Op::SetRemoteDescription, true);   // the next ones wait...
//   ... start the step, tear the session down ...
//   engine.setHold(false); engine.releaseHeld();        // ...until released
//   EXPECT_EQ(engine.describeOpen(), "nothing open");
//
// Held steps that are never released stay suspended (release them before the end).

#include <memory>
#include <string>
#include <vector>

#include "core/lifetime.h"
#include "rtc/engine.h"
#include "rtc/fake/fake_data_channel.h"
#include "rtc/fake/fake_desktop_capturer.h"
#include "rtc/fake/fake_media_stream.h"
#include "rtc/fake/fake_peer_connection.h"
#include "rtc/fake/fake_rtp_sender.h"
#include "rtc/fake/fake_state.h"
#include "rtc/fake/fake_video_renderer.h"

namespace lumora::rtc::fake {

class FakeEngine final : public Engine {
public:
    FakeEngine();
    ~FakeEngine() override;

    // Connections are named "pc1", "pc2", ... in creation order.
    QCoro::Task<std::shared_ptr<PeerConnection>> createPeerConnection(
        RtcConfiguration configuration) override;
    DesktopCapturer& desktopCapturer() override { return capturer_; }
    std::unique_ptr<VideoRenderer> createRenderer() override;
    bool setFrameProcessor(const std::string& trackId,
                           std::shared_ptr<FrameProcessor> processor) override;

    // --- what was done
    FakeDesktopCapturer& capturer() { return capturer_; }
    // Configurations passed to createPeerConnection, including refused ones.
    const std::vector<RtcConfiguration>& configurations() const { return configurations_; }
    const std::vector<std::shared_ptr<FakePeerConnection>>& peerConnections() const {
        return connections_;
    }
    std::shared_ptr<FakePeerConnection> lastPeerConnection() const;
    // Renderers still alive, in creation order.
    std::vector<FakeVideoRenderer*> renderers() const;
    std::shared_ptr<FrameProcessor> frameProcessor(const std::string& trackId) const;
    // Runs a frame through the track's processor as the capture thread would; true
    // (kept) when none is installed.
    bool pushFrame(const std::string& trackId, const I420Frame& frame);

    // --- scripting
    // The next call of the step throws RtcError(message); queued per step.
    void failNext(Op op, std::string message = "scripted failure");
    // Every later call of the step throws, until clearFailures().
    void failAlways(Op op, std::string message = "scripted failure");
    void clearFailures();
    // While on, the steps wait until released (a released step is not held again).
    // Holds every step while on; off ends every hold, the per-step ones too.
    void setHold(bool on);
    void setHold(Op op, bool on);
    std::size_t heldCount() const;
    void releaseHeld();
    bool releaseNext();
    // The next two connections made here are joined to each other (see
    // FakePeerConnection::join), and so on pairwise while it is on.
    void setAutoJoin(bool on) { autoJoin_ = on; }
    // Delivers queued in-memory events between joined connections.
    void flush();

    // --- leaks: connections not closed, captured tracks not stopped, data channels not
    // closed, renderers not released, frame processors installed.
    std::vector<std::string> openObjects() const;
    // "nothing open", or the open objects joined by ", ".
    std::string describeOpen() const;

private:
    std::shared_ptr<FakeState> state_;
    FakeDesktopCapturer capturer_;
    std::vector<RtcConfiguration> configurations_;
    std::vector<std::shared_ptr<FakePeerConnection>> connections_;
    struct RendererEntry {
        FakeVideoRenderer* renderer;
        core::Alive alive;
    };
    std::vector<RendererEntry> renderers_;
    bool autoJoin_ = false;
    std::weak_ptr<FakePeerConnection> waitingForPeer_;
};

}  // namespace lumora::rtc::fake
