#include "rtc/gst/main_thread_call.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "rtc/gst/hand_over.h"

namespace lumora::rtc::gst {

namespace {

// An event of our own rather than a queued functor: Qt writes a functor's holder inside
// its own call, where nothing can mark the hand-over to the main thread.
class CallEvent : public QEvent {
public:
    explicit CallEvent(std::function<void()> fn) : QEvent(kind()), fn_(std::move(fn)) {}
    static Type kind() {
        static const auto type = static_cast<Type>(registerEventType());
        return type;
    }
    void run() { fn_(); }

private:
    std::function<void()> fn_;
};

class CallReceiver : public QObject {
public:
    bool event(QEvent* e) override {
        takeOver(e);
        if (e->type() != CallEvent::kind())
            return QObject::event(e);
        static_cast<CallEvent*>(e)->run();
        return true;
    }
};

QObject* receiver() {
    // One for the process, never deleted: queued work may outlive any owner.
    static QObject* const r = [] {
        auto* made = new CallReceiver;
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return r;
}

}  // namespace

void callOnMainThread(std::function<void()> fn) {
    auto* e = new CallEvent(std::move(fn));
    handOver(e);
    QCoreApplication::postEvent(receiver(), e);
}

}  // namespace lumora::rtc::gst
