#pragma once
// A fake renderer: records its sources and release; a test delivers decoded frames.

#include <functional>
#include <memory>
#include <vector>

#include "core/lifetime.h"
#include "rtc/video_renderer.h"

namespace lumora::rtc::fake {

class FakeState;
struct OpenRecord;

class FakeVideoRenderer final : public VideoRenderer {
public:
    explicit FakeVideoRenderer(std::shared_ptr<FakeState> state);
    ~FakeVideoRenderer() override;

    QCoro::Task<void> initialize() override;
    void setSource(std::shared_ptr<MediaStream> stream) override;
    bool hasSource() const override { return source_ != nullptr; }
    QSize videoSize() const override { return size_; }
    QImage latestFrame() const override { return frame_; }
    void release() override;
    void onFirstFrame(std::function<void()> fn) override { onFirst_ = std::move(fn); }
    void onResize(std::function<void(QSize)> fn) override { onResize_ = std::move(fn); }
    void onFrame(std::function<void()> fn) override { onFrame_ = std::move(fn); }

    bool initialized() const { return initialized_; }
    bool released() const { return released_; }
    // Every setSource call in order (null for a clear).
    const std::vector<std::shared_ptr<MediaStream>>& sources() const { return sources_; }
    std::shared_ptr<MediaStream> source() const { return source_; }
    // Expires when the renderer is destroyed.
    core::Alive aliveToken() const { return life_.alive(); }

    // A decoded frame: first-frame (once), resize (on a new size) and frame callbacks.
    // Ignored once released.
    void deliverFrame(const QImage& image);

private:
    std::shared_ptr<FakeState> state_;
    std::shared_ptr<OpenRecord> record_;
    core::Lifetime life_;
    bool initialized_ = false;
    bool released_ = false;
    std::shared_ptr<MediaStream> source_;
    std::vector<std::shared_ptr<MediaStream>> sources_;
    QSize size_;
    QImage frame_;
    bool sawFirst_ = false;
    std::function<void()> onFirst_;
    std::function<void(QSize)> onResize_;
    std::function<void()> onFrame_;
};

}  // namespace lumora::rtc::fake
