#pragma once
// Hands work from GStreamer threads to the Qt main thread for one owner: nothing posted runs
// after detach(), work already queued included.

#include <functional>
#include <memory>
#include <mutex>

namespace lumora::rtc::gst {

class MainThreadPoster : public std::enable_shared_from_this<MainThreadPoster> {
public:
    // Any thread. Copy strings and GStreamer values into fn before posting.
    void post(std::function<void()> fn);
    // Main thread, before the owner goes. Afterwards post() drops its work.
    void detach();
    // False once detached: a coroutine resumed after its owner closed checks this before
    // touching the owner, which may be gone.
    bool attached() const;

private:
    mutable std::mutex mutex_;
    bool attached_ = true;
};

// A poster detached with its owner, for classes whose callbacks capture `this`. The poster
// may outlive it in callbacks that came too late; their work never runs.
class MainThreadBinding {
public:
    MainThreadBinding() : poster_(std::make_shared<MainThreadPoster>()) {}
    ~MainThreadBinding() { poster_->detach(); }
    MainThreadBinding(const MainThreadBinding&) = delete;
    MainThreadBinding& operator=(const MainThreadBinding&) = delete;

    const std::shared_ptr<MainThreadPoster>& poster() const { return poster_; }
    void post(std::function<void()> fn) const { poster_->post(std::move(fn)); }

private:
    std::shared_ptr<MainThreadPoster> poster_;
};

}  // namespace lumora::rtc::gst
