#pragma once
// Hands work from GStreamer threads to the Qt main thread, bound to a context object:
// nothing posted runs after detach() (work already queued included) or after the context
// is deleted.

#include <functional>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace lumora::rtc::gst {

class MainThreadPoster : public std::enable_shared_from_this<MainThreadPoster> {
public:
    // Owned through a shared_ptr. The context must live on the main thread; its owner calls
    // detach() before deleting it.
    explicit MainThreadPoster(QObject* context) : context_(context) {}

    // Any thread. Copy strings and GStreamer values into fn before posting.
    void post(std::function<void()> fn);
    // Main thread. Afterwards post() drops its work.
    void detach();
    // False once detached: a coroutine resumed after its owner closed checks this before
    // touching the owner, which may be gone.
    bool attached() const;

private:
    mutable std::mutex mutex_;
    QObject* context_;
};

// A context object plus its poster, for classes whose callbacks capture `this`.
class MainThreadBinding {
public:
    MainThreadBinding()
        : context_(std::make_unique<QObject>()),
          poster_(std::make_shared<MainThreadPoster>(context_.get())) {
        // Some owners are made on GStreamer threads; their events still belong to the main thread.
        if (auto* app = QCoreApplication::instance())
            context_->moveToThread(app->thread());
    }
    // A wrapper dropped on a GStreamer thread (its post came too late) must not delete a
    // main-thread object there; queued work checks the detached poster and never runs.
    ~MainThreadBinding() {
        poster_->detach();
        if (context_->thread() != QThread::currentThread())
            context_.release()->deleteLater();
    }
    MainThreadBinding(const MainThreadBinding&) = delete;
    MainThreadBinding& operator=(const MainThreadBinding&) = delete;

    const std::shared_ptr<MainThreadPoster>& poster() const { return poster_; }
    void post(std::function<void()> fn) const { poster_->post(std::move(fn)); }

private:
    std::unique_ptr<QObject> context_;
    std::shared_ptr<MainThreadPoster> poster_;
};

}  // namespace lumora::rtc::gst
