#pragma once
// One WebSocket link to the broker as BrokerConnection sees it: it becomes ready or
// fails, then delivers frames until an error or its end. Real links come from the
// pinned connector; tests hand in their own.

#include <QByteArray>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

namespace lumora::protocol {

class BrokerChannel {
public:
    struct Frame {
        bool text = true;
        QByteArray data;  // UTF-8 for a text frame
    };
    // The subscription to a ready channel. Callbacks run on the main thread and may
    // close or drop the channel.
    struct Listener {
        std::function<void(const Frame&)> onFrame;
        std::function<void(const std::string& error)> onError;
        std::function<void()> onDone;  // the incoming stream ended
    };

    virtual ~BrokerChannel() = default;

    // Completes once the link is open (TCP, TLS with its key check, WebSocket upgrade);
    // throws std::runtime_error with the reason otherwise, also when closed meanwhile.
    // Awaited at most once. What arrives before the first listen(), the end of the stream
    // included, is handed to that listener afterwards, from the event loop.
    virtual QCoro::Task<void> ready() = 0;
    // Replaces the subscription; an empty Listener cancels it.
    virtual void listen(Listener listener) = 0;
    // Writes one text frame; ignored unless open.
    virtual void sendText(const std::string& text) = 0;
    // Closes the link without further callbacks. Safe to call more than once.
    virtual void close() = 0;
};

}  // namespace lumora::protocol
