#pragma once
// What every fake engine object shares: scripted failures, the hold switch for async
// steps, the register of open objects, and the queue of in-memory peer events.

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <QObject>

#include "rtc/frame_processor.h"
#include "rtc/types.h"

namespace lumora::rtc::fake {

class FakeTrack;

// The async (and failable) steps a test can hold back or make fail.
enum class Op {
    CreatePeerConnection,
    CreateOffer,
    CreateAnswer,
    SetLocalDescription,
    SetRemoteDescription,
    AddIceCandidate,
    GetStats,
    SetParameters,
    GetSources,
    GetDisplayMedia,
    InitializeRenderer,
};
const char* toString(Op op);

// One object that must be closed, stopped or released; `open` turns false when it is.
struct OpenRecord {
    std::string what;
    bool open = true;
};

class FakeState {
public:
    FakeState();
    ~FakeState();
    FakeState(const FakeState&) = delete;
    FakeState& operator=(const FakeState&) = delete;

    // --- failures: a one-shot queue per step, or a standing failure.
    void failNext(Op op, std::string message);
    void failAlways(Op op, std::string message);
    void clearFailures();
    // Throws RtcError when the step is scripted to fail (consumes a one-shot failure).
    void throwIfFailing(Op op);

    // --- hold: while holding, a step waits in `held` until released.
    // Off ends every hold, the per-step ones too: the documented "setHold(false);
    // releaseHeld()" must leave nothing that later steps would still wait in.
    void setHold(bool on) {
        holdAll_ = on;
        if (!on) {
            heldOps_.clear();
        }
    }
    void setHold(Op op, bool on);
    bool holding(Op op) const { return holdAll_ || heldOps_.count(op) > 0; }
    std::size_t heldCount() const { return held_.size(); }
    // Resumes every step waiting now, oldest first (steps held again meanwhile wait on).
    void releaseHeld();
    // Resumes the oldest waiting step; false when none waits.
    bool releaseNext();

    // co_await state.step(op): waits while held, then fails if scripted to.
    QCoro::Task<void> step(Op op);

    // --- open objects
    std::shared_ptr<OpenRecord> track(std::string what);
    std::vector<std::string> openObjects() const;

    // --- in-memory events between joined peers: delivered from the event loop, in order,
    // and dropped when the engine is gone.
    void post(std::function<void()> fn);
    // Runs posted events (and the ones they post) until none is left.
    void flush();

    // --- local tracks (for frame processors) and names
    void addLocalTrack(const std::shared_ptr<FakeTrack>& track);
    std::shared_ptr<FakeTrack> liveLocalTrack(const std::string& id) const;
    void trackStopped(const std::string& id);
    bool setFrameProcessor(const std::string& trackId, std::shared_ptr<FrameProcessor> processor);
    std::shared_ptr<FrameProcessor> frameProcessor(const std::string& trackId) const;
    int nextNumber() { return ++counter_; }

private:
    struct HoldAwaiter {
        FakeState& state;
        Op op;
        bool await_ready() const noexcept { return !state.holding(op); }
        void await_suspend(std::coroutine_handle<> h) { state.held_.push_back(h); }
        void await_resume() const noexcept {}
    };

    std::map<Op, std::deque<std::string>> nextFailures_;
    std::map<Op, std::string> standingFailures_;
    bool holdAll_ = false;
    std::set<Op> heldOps_;
    std::deque<std::coroutine_handle<>> held_;
    std::vector<std::shared_ptr<OpenRecord>> records_;
    QObject context_;
    int pendingPosts_ = 0;
    std::uint64_t deliveredPosts_ = 0;
    std::vector<std::weak_ptr<FakeTrack>> localTracks_;
    struct Installed {
        std::shared_ptr<FrameProcessor> processor;
        std::shared_ptr<OpenRecord> record;
    };
    std::map<std::string, Installed> processors_;
    int counter_ = 0;
};

}  // namespace lumora::rtc::fake
