#pragma once
// Marks data passing between threads through a queue of GLib, GStreamer or Qt: their locks
// are invisible to ThreadSanitizer (those libraries are not built with it), which would take
// the hand-over for a race. handOver() once the data is written, takeOver() on the receiving
// thread before reading it; outside a ThreadSanitizer build both are empty.

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace lumora::rtc::gst {

inline void handOver([[maybe_unused]] const void* data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(data));
#endif
}

inline void takeOver([[maybe_unused]] const void* data) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(data));
#endif
}

}  // namespace lumora::rtc::gst
