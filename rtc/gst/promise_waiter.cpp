/*
 * Carries a promise's result to a coroutine on the main thread. The change function copies the
 * reply or error and queues finish(), which stores it and resumes the waiter; await_resume() then
 * returns or throws. cancel() queues the same finish(), and the first one to run settles the wait.
 * The fields have no lock, so they are left to the main thread.
 */
#include "rtc/gst/promise_waiter.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "rtc/gst/hand_over.h"
#include "rtc/gst/main_thread_call.h"
#include "rtc/types.h"

namespace lumora::rtc::gst {

namespace {

// A strong reference: the waiter lives at least until GStreamer frees the promise's user data.
struct PromiseData {
    std::shared_ptr<PromiseWaiter> waiter;
};

}  // namespace

GstPromise* PromiseWaiter::makePromise() {
    auto* data = new PromiseData{shared_from_this()};
    GstPromise* made = gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer user) {
            takeOver(user);
            auto waiter = static_cast<PromiseData*>(user)->waiter;
            StructurePtr reply;
            std::string error;
            // The change function runs once the promise is settled, so this wait never blocks;
            // set-*-description reply with an empty structure on success.
            if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
                error = "no reply";
            } else if (const GstStructure* s = gst_promise_get_reply(promise)) {
                reply.reset(gst_structure_copy(s));
                GError* err = nullptr;
                if (gst_structure_get(s, "error", G_TYPE_ERROR, &err, nullptr) && err) {
                    error = err->message ? err->message : "error";
                    g_error_free(err);
                }
            }
            // std::function needs a copyable callable, so the reply travels as a raw pointer and
            // gets an owner again when this runs.
            callOnMainThread([waiter, r = reply.release(), error]() mutable {
                waiter->finish(StructurePtr(r), std::move(error));
            });
        },
        data,
        [](gpointer user) {
            takeOver(user);
            delete static_cast<PromiseData*>(user);
        });
    handOver(data);  // and the promise, to the thread webrtcbin replies on
    return made;
}

void PromiseWaiter::cancel(std::string why) {
    if (done_ || cancelled_)
        return;
    cancelled_ = true;
    error_ = std::move(why);
    auto self = shared_from_this();
    // Resumed from the event loop, never from inside the caller (often a destructor).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self] { self->finish(nullptr, self->error_); },
        Qt::QueuedConnection);
}

void PromiseWaiter::finish(StructurePtr reply, std::string error) {
    if (done_)
        return;
    done_ = true;
    // A reply that overtakes the queued cancel is discarded too, and error_ keeps the reason given
    // to cancel().
    if (cancelled_) {
        reply.reset();
    } else {
        error_ = std::move(error);
        reply_ = std::move(reply);
    }
    // Cleared before resuming, so the coroutine is resumed once. If nobody waits yet, a later
    // co_await sees done_ and does not suspend.
    if (auto h = std::exchange(handle_, nullptr))
        h.resume();
}

StructurePtr PromiseWaiter::Awaiter::await_resume() {
    if (!waiter->error_.empty())
        throw RtcError(waiter->error_);
    return std::move(waiter->reply_);
}

}  // namespace lumora::rtc::gst
