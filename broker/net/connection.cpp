#include "broker/net/connection.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <sys/stat.h>

#include <array>
#include <vector>

#include "broker/net/download_file.h"

namespace lumora::broker::net {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxRequestHead = 8192;
constexpr std::size_t kMaxFrameBytes = std::size_t{64} * 1024;
constexpr std::size_t kChunk = std::size_t{64} * 1024;
constexpr auto kHandshakeLimit = 10s;
constexpr auto kHeadLimit = 10s;
// A link silent this long is pinged; one that then stays silent as long again is dropped.
constexpr auto kPingAfter = 30s;
constexpr auto kPongWait = 30s;
// However the broker's clock jumps, a pinged peer gets this much real time to answer.
constexpr auto kAnswerAtLeast = 1s;
// A download that makes no progress for this long is given up, so a client that stops
// reading cannot hold its socket and file open for good.
constexpr auto kStalledDownload = 30s;
constexpr auto kDrainLimit = 10s;

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
    "Connection: close\r\n\r\nnot found\n";
// The health request, for a front's checks: serving, or draining and to be passed over.
const std::string kHealthy =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
    "Connection: close\r\n\r\nok\n";
const std::string kDraining =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
    "Connection: close\r\n\r\ndraining\n";

std::array<char, 4096>& dropped() {
    // Bytes read only to be thrown away; shared by every connection of this thread.
    thread_local std::array<char, 4096> bytes;
    return bytes;
}

// The whole value is compared, ignoring case: "WebSocket" matches, a list such as "websocket,
// other" does not.
bool upgradesToWebSocket(const http::request<http::empty_body>& request) {
    for (const auto& field : request) {
        if (beast::iequals(field.name_string(), "upgrade") &&
            beast::iequals(field.value(), "websocket")) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct Connection::Head {
    // Buffer and parser share one cap, so a longer head fails the read and the connection ends
    // without a reply.
    Head() : buffer(kMaxRequestHead) { parser.header_limit(kMaxRequestHead); }
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
};

// Owns the bytes a running async_write points at, so it must stay until that write has completed.
// file is null for a 404 and for a HEAD request.
struct Connection::Response {
    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string head;
    std::unique_ptr<std::FILE, FileClose> file;
    std::vector<char> chunk;
};

Connection::Connection(std::shared_ptr<ConnectionHub> hub, DeadlineTable& deadlines, Socket socket,
                       std::string address)
    : hub_(std::move(hub)),
      address_(std::move(address)),
      deadlines_(deadlines),
      ws_(std::move(socket), hub_->tls.get()) {}

// The address's link is released here and not in _end(), so it stays counted while a handler or an
// event queued for the main thread still holds the object. The last holder may be on the main
// thread, which the mutex in AddressCaps allows for. pending_ is still true if the request head
// never arrived.
Connection::~Connection() {
    hub_->caps.gone(address_, pending_);
}

// The object must already be owned by a shared_ptr, or shared_from_this() throws. The deadline
// slot is taken before the handshake starts because _end() removes it.
void Connection::start() {
    slot_ =
        deadlines_.add(this, hub_->nowMs() + std::chrono::milliseconds(kHandshakeLimit).count());
    ws_.next_layer().asyncHandshake([self = shared_from_this()](ErrorCode ec) {
        if (ec || self->phase_ != Phase::handshake) {
            self->_end();
            return;
        }
        self->phase_ = Phase::head;
        self->_setDeadline(kHeadLimit);
        self->_readHead();
    });
}

void Connection::_setDeadline(std::chrono::milliseconds after) {
    // After _end() the slot no longer belongs to this connection, so a late call must leave the
    // table alone.
    if (phase_ != Phase::done) {
        deadlines_.set(slot_, hub_->nowMs() + after.count());
    }
}

// The flag makes sure settled() is reported once, and tells the destructor whether a pending slot
// is still to be given back.
void Connection::_settle() {
    if (pending_) {
        pending_ = false;
        hub_->caps.settled(address_);
    }
}

void Connection::expire() {
    if (phase_ == Phase::done) {
        return;
    }
    // Outside an open link a passed deadline is final. That includes a link being closed: a peer
    // that does not answer the close frame is dropped here instead of being pinged.
    if (phase_ != Phase::webSocket || closing_) {
        _end();
        return;
    }
    if (!pinged_) {
        _ping();
        return;
    }
    // pingedAt_ comes from the real steady clock, not from the hub's published time. If that time
    // jumps 30 s ahead within 200 ms of the ping, the link is kept for now.
    if (std::chrono::steady_clock::now() - pingedAt_ >= kAnswerAtLeast) {
        hub_->log("link from " + address_ + " dropped: no answer to a ping");
        _end();
    }
}

// ---- request head ----------------------------------------------------------------------

void Connection::_readHead() {
    head_ = std::make_unique<Head>();
    http::async_read_header(ws_.next_layer(), head_->buffer, head_->parser,
                            [self = shared_from_this()](ErrorCode ec, std::size_t) {
                                if (ec || self->phase_ != Phase::head) {
                                    self->_end();
                                    return;
                                }
                                // The pending slot is held through the TLS handshake and the head,
                                // so clients that are slow with either count against their
                                // address's pending cap.
                                self->_settle();
                                self->_route();
                            });
}

void Connection::_route() {
    static constexpr std::string_view kDownload = "/download/";
    const auto& request = head_->parser.get();
    std::string_view path(request.target().data(), request.target().size());
    path = path.substr(0, path.find('?'));
    const auto method = request.method();
    if (method == http::verb::get && path == "/ws" && upgradesToWebSocket(request)) {
        ws_.read_message_max(kMaxFrameBytes);
        ws_.auto_fragment(false);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "lumora-broker");
        }));
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { _heard(); });
        _setDeadline(kHeadLimit);
        ws_.async_accept(request, [self = shared_from_this()](ErrorCode ec) {
            self->head_.reset();
            if (ec || self->phase_ != Phase::head) {
                self->_end();
                return;
            }
            self->_opened();
        });
        return;
    }
    if (method == http::verb::get && path == "/health") {
        head_.reset();
        _respond(hub_->draining.load(std::memory_order_relaxed) ? kDraining : kHealthy, nullptr);
        return;
    }
    const bool head = method == http::verb::head;
    std::optional<DownloadFile> found;
    if (hub_->downloadDir && (head || method == http::verb::get) &&
        path.substr(0, kDownload.size()) == kDownload) {
        found = downloadFile(*hub_->downloadDir, path.substr(kDownload.size()));
    }
    head_.reset();
    std::FILE* file = found ? std::fopen(found->path.c_str(), "rb") : nullptr;
    struct stat info {};
    if (!file || ::fstat(fileno(file), &info) != 0) {
        if (file) {
            std::fclose(file);
        }
        _respond(kNotFound, nullptr);
        return;
    }
    hub_->log("download " + found->name + " to " + address_);
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
        std::to_string(info.st_size) + "\r\nConnection: close\r\n\r\n";
    if (head) {
        std::fclose(file);
        file = nullptr;
    }
    _respond(std::move(reply), file);
}

// ---- replies: 404, health and downloads ------------------------------------------------

void Connection::_respond(std::string head, std::FILE* file) {
    phase_ = Phase::responding;
    response_ = std::make_unique<Response>();
    response_->head = std::move(head);
    response_->file.reset(file);
    _setDeadline(kStalledDownload);
    // Nothing is read while the reply goes out: whatever the client uploads meanwhile
    // waits in the kernel, which stops it once its buffers are full.
    asio::async_write(ws_.next_layer(), asio::buffer(response_->head),
                      [self = shared_from_this()](ErrorCode ec, std::size_t) {
                          if (ec || self->phase_ != Phase::responding) {
                              self->_end();
                              return;
                          }
                          self->_sendChunk();
                      });
}

void Connection::_sendChunk() {
    // The limit is renewed for each chunk: 64 KiB must go out within 30 s, while the download as a
    // whole may take as long as it needs.
    _setDeadline(kStalledDownload);
    Response& r = *response_;
    std::size_t got = 0;
    if (r.file) {
        r.chunk.resize(kChunk);
        got = std::fread(r.chunk.data(), 1, kChunk, r.file.get());
    }
    // Reached without a file, at its end, or when reading fails. A file of 150000 bytes goes out
    // as 65536, 65536 and 18928 bytes, and the fourth pass gets 0.
    if (got == 0) {
        _finishResponse();
        return;
    }
    asio::async_write(ws_.next_layer(), asio::buffer(r.chunk.data(), got),
                      [self = shared_from_this()](ErrorCode ec, std::size_t) {
                          if (ec || self->phase_ != Phase::responding) {
                              self->_end();
                              return;
                          }
                          self->_sendChunk();
                      });
}

void Connection::_finishResponse() {
    phase_ = Phase::draining;
    // No write is under way at this point, so the buffers can go; this also closes the file.
    response_.reset();
    // Set once and not renewed by _drain(), so a client that keeps sending is cut off after 10 s
    // in total.
    _setDeadline(kDrainLimit);
    // The result of the shutdown is ignored, as draining follows either way; in another phase the
    // connection has already ended.
    ws_.next_layer().asyncShutdown([self = shared_from_this()](ErrorCode) {
        if (self->phase_ == Phase::draining) {
            self->_drain();
        }
    });
}

void Connection::_drain() {
    // Until the client closes, what it still sends is read and dropped: closing with
    // unread bytes would reset the connection and could cut off the end of the reply.
    ws_.next_layer().socket().async_read_some(
        asio::buffer(dropped()), [self = shared_from_this()](ErrorCode ec, std::size_t) {
            if (ec || self->phase_ != Phase::draining) {
                self->_end();
                return;
            }
            self->_drain();
        });
}

// ---- WebSocket link ----------------------------------------------------------------------

void Connection::_opened() {
    phase_ = Phase::webSocket;
    _heard();
    // From here on _end() owes the main thread a linkClosed. linkOpened is posted before the first
    // read starts, so it reaches the logic ahead of any message.
    told_ = true;
    hub_->toMain([hub = hub_, self = shared_from_this()] { hub->events.linkOpened(self); });
    _readMessage();
}

void Connection::_heard() {
    pinged_ = false;
    _setDeadline(kPingAfter);
}

void Connection::_readMessage() {
    ws_.async_read(inbox_, [self = shared_from_this()](ErrorCode ec, std::size_t) {
        if (ec || self->phase_ != Phase::webSocket) {
            self->_end();
            return;
        }
        self->_heard();
        const bool text = self->ws_.got_text();
        // Copied out because the main thread handles the message later, while inbox_ is already
        // being reused for the next read.
        std::string message = beast::buffers_to_string(self->inbox_.data());
        // An idle link keeps no read buffer.
        self->inbox_.consume(self->inbox_.size());
        self->inbox_.shrink_to_fit();
        if (text) {
            self->hub_->toMain([hub = self->hub_, self, message = std::move(message)]() mutable {
                hub->events.linkText(*self, std::move(message));
            });
        } else {
            // Only the fact that a binary message came is passed on, not its content.
            self->hub_->toMain([hub = self->hub_, self] { hub->events.linkBinary(*self); });
        }
        self->_readMessage();
    });
}

void Connection::send(std::string text) {
    // Counted before posting, so the caller sees its own bytes in queuedBytes() at once: two calls
    // of 1000 bytes add 2000 even if neither has been written. The amount is taken off again when
    // the frame is written or discarded.
    queued_.fetch_add(text.size(), std::memory_order_relaxed);
    asio::post(executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        if (self->phase_ != Phase::webSocket || self->closing_) {
            self->queued_.fetch_sub(text.size(), std::memory_order_relaxed);
            return;
        }
        if (!self->outbox_) {
            self->outbox_.emplace();
        }
        // push_back on a deque does not move the front string, whose bytes a running write may be
        // pointing at.
        self->outbox_->push_back(std::move(text));
        if (!self->writing_) {
            self->_writeNext();
        }
    });
}

// Needs a non-empty outbox_ and no other write under way, since a WebSocket stream allows one at a
// time. writing_ stays true from frame to frame until the queue is empty.
void Connection::_writeNext() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(
        asio::buffer(outbox_->front()), [self = shared_from_this()](ErrorCode ec, std::size_t) {
            self->queued_.fetch_sub(self->outbox_->front().size(), std::memory_order_relaxed);
            self->outbox_->pop_front();
            if (ec || self->phase_ != Phase::webSocket) {
                self->writing_ = false;
                self->_end();
                return;
            }
            if (!self->outbox_->empty()) {
                self->_writeNext();
                return;
            }
            self->writing_ = false;
            self->outbox_.reset();  // an idle link keeps no queue
            // A close asked for while frames were waiting was held back, and can go out now.
            self->_closeWhenDone();
        });
}

// pinged_ means an answer is awaited, pinging_ that the write has not completed. They differ when
// a peer is heard from while a ping is still stuck on its way out; a second async_ping must not
// start then.
void Connection::_ping() {
    pinged_ = true;
    pingedAt_ = std::chrono::steady_clock::now();
    _setDeadline(kPongWait);
    if (pinging_) {
        return;  // the last one is still on its way out
    }
    pinging_ = true;
    ws_.async_ping({}, [self = shared_from_this()](ErrorCode ec) {
        self->pinging_ = false;
        if (ec) {
            self->_end();
        } else {
            self->_closeWhenDone();
        }
    });
}

void Connection::close(std::uint16_t code) {
    asio::post(executor(), [self = shared_from_this(), code] {
        if (self->phase_ != Phase::webSocket || self->closing_) {
            return;
        }
        // Stays set for good: later send() calls are discarded and expire() no longer pings.
        // closeCode_ is cleared as soon as the close frame is started.
        self->closing_ = true;
        self->closeCode_ = code;
        self->_closeWhenDone();
    });
}

void Connection::_closeWhenDone() {
    // Frames queued before the close go out before it, and one control frame at a time.
    if (!closeCode_ || writing_ || pinging_ || phase_ != Phase::webSocket) {
        return;
    }
    const std::uint16_t code = *closeCode_;
    // Cleared first, so that a later call finds no code and cannot start a second close.
    closeCode_.reset();
    // The read under way sees the peer's answering close frame and ends the link.
    ws_.async_close(websocket::close_reason(code), [self = shared_from_this()](ErrorCode ec) {
        if (ec) {
            self->_end();
        }
    });
}

// Ends the connection in whatever phase it is, with no close frame and without waiting for queued
// frames.
void Connection::abort() {
    asio::post(executor(), [self = shared_from_this()] { self->_end(); });
}

// Several handlers may arrive here for the same connection; the first call does the work and the
// others find Phase::done.
void Connection::_end() {
    if (phase_ == Phase::done) {
        return;
    }
    phase_ = Phase::done;
    deadlines_.remove(slot_);
    // The head and reply buffers stay: operations under way finish on them.
    ws_.next_layer().close();
    if (told_) {
        // Posted after the messages already read, so the logic sees those first. Holding self
        // keeps the object alive until linkClosed has returned.
        hub_->toMain([hub = hub_, self = shared_from_this()] { hub->events.linkClosed(*self); });
    }
}

}  // namespace lumora::broker::net
