/*
 * Queues an owner's work for the main thread, testing attached_ both on posting and on running,
 * and initialises GStreamer once per process.
 */
#include "rtc/gst/main_thread_poster.h"

#include "rtc/gst/gst_refs.h"
#include "rtc/gst/main_thread_call.h"

namespace lumora::rtc::gst {

void MainThreadPoster::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (!attached_)
        return;
    // The owner may detach (close) while this waits in the queue.
    callOnMainThread([weak = weak_from_this(), fn = std::move(fn)] {
        // A weak pointer, so queued work does not keep the poster alive. attached() releases the
        // mutex before fn runs, so fn may itself post.
        auto self = weak.lock();
        if (self && self->attached())
            fn();
    });
}

void MainThreadPoster::detach() {
    std::lock_guard lock(mutex_);
    attached_ = false;
}

bool MainThreadPoster::attached() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

void ensureGstInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace lumora::rtc::gst
