/*
 * Stands in for a real renderer in tests: initialization waits on a step of the shared state, and
 * frames pushed in by hand update the stored picture and size before the callbacks run.
 */
#include "rtc/fake/fake_video_renderer.h"

#include "rtc/fake/fake_state.h"

namespace lumora::rtc::fake {

FakeVideoRenderer::FakeVideoRenderer(std::shared_ptr<FakeState> state) : state_(std::move(state)) {
    record_ = state_->track("renderer " + std::to_string(state_->nextNumber()));
}

FakeVideoRenderer::~FakeVideoRenderer() = default;

QCoro::Task<void> FakeVideoRenderer::initialize() {
    // The owner may drop the renderer while the step is held: touch it only if alive.
    auto state = state_;
    const core::Alive alive = life_.alive();
    co_await state->step(Op::InitializeRenderer);
    if (!alive) {
        throw RtcError("renderer is gone");
    }
    initialized_ = true;
}

void FakeVideoRenderer::setSource(std::shared_ptr<MediaStream> stream) {
    sources_.push_back(stream);
    source_ = std::move(stream);
}

void FakeVideoRenderer::release() {
    released_ = true;
    record_->open = false;
    // Cleared directly rather than through setSource, so the history in sources_ gains no null
    // entry.
    source_ = nullptr;
    frame_ = QImage();
    size_ = QSize();
}

void FakeVideoRenderer::deliverFrame(const QImage& image) {
    if (released_) {
        return;
    }
    frame_ = image;
    const bool first = !sawFirst_;
    sawFirst_ = true;
    // size_ starts invalid, so a first 640x480 frame counts as a resize and a second one does not.
    const bool resized = image.size() != size_;
    size_ = image.size();
    if (first && onFirst_) {
        // Called through a copy, so a callback that replaces itself does not destroy the function
        // still running.
        auto fn = onFirst_;
        fn();
    }
    if (resized && onResize_) {
        auto fn = onResize_;
        fn(size_);
    }
    if (onFrame_) {
        auto fn = onFrame_;
        fn();
    }
}

}  // namespace lumora::rtc::fake
