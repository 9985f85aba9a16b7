#pragma once
// The broker's one TLS port on a pool of I/O threads, one event loop (epoll) each: it
// accepts without pause, admits each connection by its address's caps, and hands
// finished WebSocket links to the broker's logic through LinkEvents on the main thread.
// GET /download/NAME is answered from the download folder, everything else with 404.
//
// Deadlines (handshake, request head, stalled download, pings) run on the broker's
// Clock: once a second of it the main thread publishes its time and each I/O thread
// sweeps its connections whose deadline passed.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "broker/net/link_events.h"
#include "broker/net/tls_context.h"
#include "core/clock.h"

namespace lumora::broker::net {

struct ConnectionHub;

class NetServer : public QObject {
public:
    struct Options {
        std::string host;
        int port = 0;
        std::size_t maxHandshakesPerAddress = 0;
        std::size_t maxLinksPerAddress = 0;
        std::optional<std::string> downloadDir;
    };

    NetServer(core::Clock& clock, LinkEvents& events, QObject* parent = nullptr);
    // Stops the I/O threads first: nothing reaches events after this begins.
    ~NetServer() override;

    // Also raises the open-file soft limit to the hard limit: every link is a descriptor.
    bool listen(const Options& options, TlsContext tls, std::string& error);
    // Stops accepting; open connections go on.
    void close();
    // From now on GET /health answers 503 "draining" instead of 200 "ok".
    void drain();
    int port() const { return port_; }

private:
    class Pool;

    void _tick();

    core::Clock& clock_;
    LinkEvents& events_;
    std::shared_ptr<ConnectionHub> hub_;
    std::unique_ptr<Pool> pool_;
    core::Timer tick_;
    int port_ = 0;
};

}  // namespace lumora::broker::net
