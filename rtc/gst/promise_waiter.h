#pragma once
// Awaits a GstPromise without blocking: the reply is copied on the GStreamer thread and
// the waiting coroutine resumes on the main thread. cancel() makes it resume with RtcError.

#include <coroutine>
#include <memory>
#include <string>

#include <gst/gst.h>

#include "rtc/gst/gst_refs.h"

namespace lumora::rtc::gst {

class PromiseWaiter : public std::enable_shared_from_this<PromiseWaiter> {
public:
    static std::shared_ptr<PromiseWaiter> create() {
        return std::shared_ptr<PromiseWaiter>(new PromiseWaiter);
    }

    // A new promise whose reply lands here; hand it to exactly one webrtcbin call.
    GstPromise* makePromise();
    // Main thread: the waiting coroutine resumes with RtcError(why).
    void cancel(std::string why);
    bool done() const { return done_; }

    // Constructed, not brace-initialised: GCC 12 corrupts a shared_ptr held by an
    // aggregate awaiter that co_await works on.
    struct Awaiter {
        explicit Awaiter(std::shared_ptr<PromiseWaiter> w) : waiter(std::move(w)) {}
        std::shared_ptr<PromiseWaiter> waiter;
        bool await_ready() const noexcept { return waiter->done_; }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle_ = h; }
        // The reply structure (may be empty); throws RtcError on an error reply or cancel.
        StructurePtr await_resume();
    };
    Awaiter operator co_await() { return Awaiter(shared_from_this()); }

private:
    PromiseWaiter() = default;
    void finish(StructurePtr reply, std::string error);

    bool done_ = false;
    bool cancelled_ = false;
    std::string error_;
    StructurePtr reply_;
    std::coroutine_handle<> handle_;
};

}  // namespace lumora::rtc::gst
