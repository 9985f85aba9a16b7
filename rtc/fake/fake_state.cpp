/*
 * Decides when the fakes' async steps proceed and whether they fail, remembers what is still open,
 * and queues work between peers. An operation awaits step, which parks its coroutine handle in
 * held_ while a hold applies and then consults the scripted failures. Records made by track stay
 * in the register and are filtered by their open flag. Posted functions run through Qt's event
 * queue on context_, and flush drains them on demand.
 */
#include "rtc/fake/fake_state.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "rtc/fake/fake_media_stream.h"
#include "rtc/types.h"

namespace lumora::rtc::fake {

const char* toString(Op op) {
    switch (op) {
        case Op::CreatePeerConnection:
            return "createPeerConnection";
        case Op::CreateOffer:
            return "createOffer";
        case Op::CreateAnswer:
            return "createAnswer";
        case Op::SetLocalDescription:
            return "setLocalDescription";
        case Op::SetRemoteDescription:
            return "setRemoteDescription";
        case Op::AddIceCandidate:
            return "addIceCandidate";
        case Op::GetStats:
            return "getStats";
        case Op::SetParameters:
            return "setParameters";
        case Op::GetSources:
            return "getSources";
        case Op::GetDisplayMedia:
            return "getDisplayMedia";
        case Op::InitializeRenderer:
            return "initializeRenderer";
    }
    return "?";
}

FakeState::FakeState() = default;

// Held steps are left suspended: resuming them here would run callers' code against an
// engine that is going away.
FakeState::~FakeState() = default;

void FakeState::failNext(Op op, std::string message) {
    nextFailures_[op].push_back(std::move(message));
}

void FakeState::failAlways(Op op, std::string message) {
    standingFailures_[op] = std::move(message);
}

void FakeState::clearFailures() {
    nextFailures_.clear();
    standingFailures_.clear();
}

// One-shot failures go first, oldest first, and the standing one applies once they are used up.
// After failNext "a" and failAlways "b", three calls throw a, b, b.
void FakeState::throwIfFailing(Op op) {
    auto next = nextFailures_.find(op);
    if (next != nextFailures_.end() && !next->second.empty()) {
        std::string message = std::move(next->second.front());
        next->second.pop_front();
        throw RtcError(message);
    }
    auto standing = standingFailures_.find(op);
    if (standing != standingFailures_.end()) {
        throw RtcError(standing->second);
    }
}

void FakeState::setHold(Op op, bool on) {
    if (on) {
        heldOps_.insert(op);
    } else {
        heldOps_.erase(op);
    }
}

void FakeState::releaseHeld() {
    std::deque<std::coroutine_handle<>> now;
    // The swap leaves an empty queue behind: a resumed coroutine that reaches another held step
    // lands there and is not resumed in this round.
    now.swap(held_);
    for (auto h : now) {
        h.resume();
    }
}

bool FakeState::releaseNext() {
    if (held_.empty()) {
        return false;
    }
    auto h = held_.front();
    // Removed before resuming, because the coroutine may run straight into another hold and change
    // held_.
    held_.pop_front();
    h.resume();
    return true;
}

QCoro::Task<void> FakeState::step(Op op) {
    if (holding(op)) {
        co_await HoldAwaiter{*this, op};
    }
    // Checked after the wait, so a test can script the failure of a step already held.
    throwIfFailing(op);
}

// The register shares ownership of the record, so an object destroyed without being closed is
// still reported.
std::shared_ptr<OpenRecord> FakeState::track(std::string what) {
    auto record = std::make_shared<OpenRecord>();
    record->what = std::move(what);
    records_.push_back(record);
    return record;
}

std::vector<std::string> FakeState::openObjects() const {
    std::vector<std::string> out;
    for (const auto& r : records_) {
        if (r->open) {
            out.push_back(r->what);
        }
    }
    return out;
}

void FakeState::post(std::function<void()> fn) {
    ++pendingPosts_;
    QMetaObject::invokeMethod(
        &context_,
        [this, fn = std::move(fn)] {
            // Counted as delivered before fn runs, so a post or flush made by fn sees only what is
            // still queued. Capturing this works because Qt discards queued calls once context_, a
            // member, is destroyed.
            --pendingPosts_;
            ++deliveredPosts_;
            fn();
        },
        Qt::QueuedConnection);
}

// If A posts B, pendingPosts_ goes 1, 0, 1, and the loop continues until B has run too.
void FakeState::flush() {
    while (pendingPosts_ > 0) {
        const auto before = deliveredPosts_;
        QCoreApplication::sendPostedEvents(&context_, 0);
        if (deliveredPosts_ == before) {
            // Nothing moved (a flush from inside a delivery): the outer loop delivers the rest.
            break;
        }
    }
}

void FakeState::addLocalTrack(const std::shared_ptr<FakeTrack>& track) {
    localTracks_.push_back(track);
}

std::shared_ptr<FakeTrack> FakeState::liveLocalTrack(const std::string& id) const {
    for (const auto& weak : localTracks_) {
        auto t = weak.lock();
        // Expired and ended entries stay in the list and are skipped here.
        if (t && t->id() == id && !t->ended()) {
            return t;
        }
    }
    return nullptr;
}

void FakeState::trackStopped(const std::string& id) {
    // The source is gone, so the engine drops its processor with it.
    auto it = processors_.find(id);
    if (it != processors_.end()) {
        it->second.record->open = false;
        processors_.erase(it);
    }
}

// A null processor removes the current one and still returns true; false means no live local track
// has that id. A replacement closes the old record first, so openObjects() lists at most one
// processor per track.
bool FakeState::setFrameProcessor(const std::string& trackId,
                                  std::shared_ptr<FrameProcessor> processor) {
    if (!liveLocalTrack(trackId)) {
        return false;
    }
    auto it = processors_.find(trackId);
    if (it != processors_.end()) {
        it->second.record->open = false;
        processors_.erase(it);
    }
    if (processor) {
        processors_[trackId] =
            Installed{std::move(processor), track("frame processor on " + trackId)};
    }
    return true;
}

std::shared_ptr<FrameProcessor> FakeState::frameProcessor(const std::string& trackId) const {
    auto it = processors_.find(trackId);
    return it == processors_.end() ? nullptr : it->second.processor;
}

}  // namespace lumora::rtc::fake
