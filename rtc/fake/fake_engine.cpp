/*
 * Forwards scripting, frame processors and leak reports to one FakeState, which the capturer,
 * connections and renderers share, so a failure or hold set here reaches their steps too. The
 * engine itself keeps the connections it made, pairs them when auto-join is on, and tracks which
 * renderers still exist.
 */
#include "rtc/fake/fake_engine.h"

namespace lumora::rtc::fake {

// The capturer is built from state_, so state_ must stay declared before capturer_.
FakeEngine::FakeEngine() : state_(std::make_shared<FakeState>()), capturer_(state_) {}

FakeEngine::~FakeEngine() = default;

QCoro::Task<std::shared_ptr<PeerConnection>> FakeEngine::createPeerConnection(
    RtcConfiguration configuration) {
    auto state = state_;
    configurations_.push_back(configuration);
    co_await state->step(Op::CreatePeerConnection);
    // The number is taken after the step, so a failed creation uses none up and held calls are
    // numbered in the order they finish: with two connections made, the next is "pc3".
    auto pc = std::make_shared<FakePeerConnection>(state, std::move(configuration),
                                                   "pc" + std::to_string(connections_.size() + 1));
    connections_.push_back(pc);
    if (autoJoin_) {
        // With auto-join on, pc1 waits, pc2 is joined to it and the slot is emptied, then pc3
        // waits for pc4. If pc1 was closed before pc2 came, pc2 takes the waiting place instead.
        if (auto waiting = waitingForPeer_.lock(); waiting && !waiting->closed()) {
            FakePeerConnection::join(waiting, pc);
            waitingForPeer_.reset();
        } else {
            waitingForPeer_ = pc;
        }
    }
    co_return pc;
}

std::unique_ptr<VideoRenderer> FakeEngine::createRenderer() {
    auto renderer = std::make_unique<FakeVideoRenderer>(state_);
    // The caller owns the renderer; the engine keeps a bare pointer, which renderers() hands out
    // only while the token beside it says the object is alive.
    renderers_.push_back({renderer.get(), renderer->aliveToken()});
    return renderer;
}

bool FakeEngine::setFrameProcessor(const std::string& trackId,
                                   std::shared_ptr<FrameProcessor> processor) {
    return state_->setFrameProcessor(trackId, std::move(processor));
}

std::shared_ptr<FakePeerConnection> FakeEngine::lastPeerConnection() const {
    return connections_.empty() ? nullptr : connections_.back();
}

std::vector<FakeVideoRenderer*> FakeEngine::renderers() const {
    std::vector<FakeVideoRenderer*> out;
    for (const auto& e : renderers_) {
        if (e.alive) {
            out.push_back(e.renderer);
        }
    }
    return out;
}

std::shared_ptr<FrameProcessor> FakeEngine::frameProcessor(const std::string& trackId) const {
    return state_->frameProcessor(trackId);
}

bool FakeEngine::pushFrame(const std::string& trackId, const I420Frame& frame) {
    // This shared pointer keeps the processor alive through process(), even if it is removed
    // meanwhile.
    auto processor = state_->frameProcessor(trackId);
    return processor ? processor->process(frame) : true;
}

void FakeEngine::failNext(Op op, std::string message) {
    state_->failNext(op, std::move(message));
}

void FakeEngine::failAlways(Op op, std::string message) {
    state_->failAlways(op, std::move(message));
}

void FakeEngine::clearFailures() {
    state_->clearFailures();
}

void FakeEngine::setHold(bool on) {
    state_->setHold(on);
}

void FakeEngine::setHold(Op op, bool on) {
    state_->setHold(op, on);
}

std::size_t FakeEngine::heldCount() const {
    return state_->heldCount();
}

void FakeEngine::releaseHeld() {
    state_->releaseHeld();
}

bool FakeEngine::releaseNext() {
    return state_->releaseNext();
}

void FakeEngine::flush() {
    state_->flush();
}

std::vector<std::string> FakeEngine::openObjects() const {
    return state_->openObjects();
}

std::string FakeEngine::describeOpen() const {
    std::string out;
    for (const auto& what : openObjects()) {
        // The separator goes in only once out has text, so "a" and "b" give "a, b".
        out += (out.empty() ? "" : ", ") + what;
    }
    return out.empty() ? "nothing open" : out;
}

}  // namespace lumora::rtc::fake
