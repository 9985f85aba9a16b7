#include "rtc/gst/main_thread_poster.h"

#include <QMetaObject>

#include "rtc/gst/gst_refs.h"

namespace lumora::rtc::gst {

void MainThreadPoster::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (!context_)
        return;
    // The owner may detach (close) while this waits in the queue and still keep the context.
    QMetaObject::invokeMethod(
        context_,
        [weak = weak_from_this(), fn = std::move(fn)] {
            auto self = weak.lock();
            if (self && self->attached())
                fn();
        },
        Qt::QueuedConnection);
}

void MainThreadPoster::detach() {
    std::lock_guard lock(mutex_);
    context_ = nullptr;
}

bool MainThreadPoster::attached() const {
    std::lock_guard lock(mutex_);
    return context_ != nullptr;
}

void ensureGstInitialized() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace lumora::rtc::gst
