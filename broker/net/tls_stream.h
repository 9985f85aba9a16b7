#pragma once
// TLS straight over a non-blocking socket: OpenSSL reads and writes the descriptor itself
// and the reactor only says when to try again. Unlike a BIO pair with record buffers of
// its own (some 70 KiB per link), an idle link keeps only OpenSSL's session state, whose
// buffers are released whenever they are empty.

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/ssl.h>

namespace lumora::broker::net {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
// A socket bound to one I/O thread's loop, with its executor's type known (not erased).
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

class TlsStream {
public:
    using executor_type = asio::io_context::executor_type;

    TlsStream(Socket socket, SSL_CTX* context);

    executor_type get_executor() { return socket_.get_executor(); }
    Socket& socket() { return socket_; }

    // Completes with ErrorCode.
    template <class Handler>
    void asyncHandshake(Handler&& handler) {
        drive([this](ErrorCode& ec, std::size_t&) { return handshakeStep(ec); },
              [h = std::forward<Handler>(handler)](ErrorCode ec, std::size_t) mutable { h(ec); });
    }

    // Sends close_notify if it can, then closes the sending side of the socket; completes
    // with ErrorCode.
    template <class Handler>
    void asyncShutdown(Handler&& handler) {
        drive([this](ErrorCode& ec, std::size_t&) { return shutdownStep(ec); },
              [this, h = std::forward<Handler>(handler)](ErrorCode ec, std::size_t) mutable {
                  ErrorCode ignored;
                  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                  h(ec);
              });
    }

    // Drops the connection at once; every pending operation ends with an error.
    void close();

    // The stream concept the HTTP and WebSocket layers build on.
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                asio::mutable_buffer target;
                for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b);
                     ++it) {
                    if (asio::buffer_size(*it) > 0) {
                        target = *it;
                        break;
                    }
                }
                drive([this, target](ErrorCode& ec,
                                     std::size_t& n) { return readStep(target, n, ec); },
                      std::move(handler));
            },
            token, buffers);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(ErrorCode, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                drive(
                    [this, b](ErrorCode& ec, std::size_t& n) {
                        // A frame's head and its payload go out as one record, not two.
                        auto& scratch = writeScratch();
                        const std::size_t size = asio::buffer_copy(asio::buffer(scratch), b);
                        return writeStep(asio::const_buffer(scratch.data(), size), n, ec);
                    },
                    std::move(handler));
            },
            token, buffers);
    }

private:
    enum class Step { done, wantRead, wantWrite };
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    Step handshakeStep(ErrorCode& ec);
    Step readStep(asio::mutable_buffer target, std::size_t& n, ErrorCode& ec);
    Step writeStep(asio::const_buffer source, std::size_t& n, ErrorCode& ec);
    Step shutdownStep(ErrorCode& ec);
    // What SSL_get_error said about a call that returned result.
    Step outcome(int result, ErrorCode& ec);
    static constexpr std::size_t kScratchBytes = std::size_t{16} * 1024;
    static std::array<char, kScratchBytes>& writeScratch();

    // Tries the step; waits for the socket whenever OpenSSL asks to, then tries again.
    // The handler never runs inside the call that started the operation.
    template <class Attempt, class Handler>
    void drive(Attempt attempt, Handler handler, bool fromWait = false) {
        ErrorCode ec;
        std::size_t n = 0;
        const Step step = attempt(ec, n);
        if (step != Step::done) {
            socket_.async_wait(step == Step::wantRead ? asio::socket_base::wait_read
                                                      : asio::socket_base::wait_write,
                               [this, attempt = std::move(attempt),
                                handler = std::move(handler)](ErrorCode waited) mutable {
                                   if (waited) {
                                       handler(waited, std::size_t(0));
                                       return;
                                   }
                                   drive(std::move(attempt), std::move(handler), true);
                               });
            return;
        }
        if (fromWait) {
            handler(ec, n);
        } else {
            asio::post(get_executor(),
                       [handler = std::move(handler), ec, n]() mutable { handler(ec, n); });
        }
    }

    Socket socket_;
    std::unique_ptr<SSL, SslFree> ssl_;
    bool broken_ = false;  // after a fatal error OpenSSL must not even send close_notify
};

// How the WebSocket layer closes and ends a link over this stream.
inline void beast_close_socket(TlsStream& stream) {
    stream.close();
}

void teardown(boost::beast::role_type, TlsStream& stream, ErrorCode& ec);

template <class Handler>
void async_teardown(boost::beast::role_type, TlsStream& stream, Handler&& handler) {
    stream.asyncShutdown([&stream, h = std::forward<Handler>(handler)](ErrorCode) mutable {
        stream.close();
        h(ErrorCode());
    });
}

}  // namespace lumora::broker::net
