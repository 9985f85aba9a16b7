#pragma once
// One accepted connection, from its TLS handshake to its end, on one I/O thread: the
// request head decides between a WebSocket link (handed to the broker's logic), a file
// from the download folder, and 404. Every phase has a deadline on the broker's clock,
// kept in its thread's DeadlineTable, whose sweep calls expire() once it has passed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "broker/net/connection_hub.h"
#include "broker/net/deadline_table.h"
#include "broker/net/peer_link.h"
#include "broker/net/tls_stream.h"

namespace lumora::broker::net {

class Connection final : public PeerLink, public std::enable_shared_from_this<Connection> {
public:
    // address must have been admitted by the hub's caps; the connection settles and
    // releases it. deadlines: the table of the socket's thread.
    Connection(std::shared_ptr<ConnectionHub> hub, DeadlineTable& deadlines, Socket socket,
               std::string address);
    ~Connection() override;

    TlsStream::executor_type executor() { return ws_.next_layer().get_executor(); }
    // Both on the connection's thread.
    void start();
    void expire();

    const std::string& address() const override { return address_; }
    void send(std::string text) override;
    std::size_t queuedBytes() const override { return queued_.load(std::memory_order_relaxed); }
    void close(std::uint16_t code) override;
    void abort() override;

private:
    enum class Phase { handshake, head, webSocket, responding, draining, done };
    struct Head;
    struct Response;

    void _readHead();
    void _route();
    void _opened();
    void _readMessage();
    void _heard();
    void _writeNext();
    void _ping();
    void _closeWhenDone();
    void _respond(std::string head, std::FILE* file);
    void _sendChunk();
    void _finishResponse();
    void _drain();
    void _end();
    void _settle();
    void _setDeadline(std::chrono::milliseconds after);

    const std::shared_ptr<ConnectionHub> hub_;
    const std::string address_;
    DeadlineTable& deadlines_;
    std::size_t slot_ = 0;  // in deadlines_, from start() until the end
    boost::beast::websocket::stream<TlsStream> ws_;
    Phase phase_ = Phase::handshake;
    bool pending_ = true;                 // counted as a pending handshake by the caps
    std::unique_ptr<Head> head_;          // only while the request head is read
    std::unique_ptr<Response> response_;  // only while a reply is sent
    // WebSocket link
    bool told_ = false;  // the broker's logic knows the link
    boost::beast::flat_buffer inbox_;
    std::optional<std::deque<std::string>> outbox_;  // only while frames wait
    bool writing_ = false;
    std::atomic<std::size_t> queued_{0};
    bool closing_ = false;
    std::optional<std::uint16_t> closeCode_;  // a close asked for and not yet sent
    bool pinging_ = false;                    // a ping is being written
    bool pinged_ = false;                     // a ping went out and nothing was heard since
    std::chrono::steady_clock::time_point pingedAt_;
};

}  // namespace lumora::broker::net
