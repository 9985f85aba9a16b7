/*
 * Each step makes one OpenSSL call on the non-blocking socket and reports whether it finished or
 * which readiness to wait for; drive() in the header repeats it until done. Success, end of stream
 * and failure all come back as done, told apart by ec. A fatal error also sets broken_, which
 * later keeps shutdownStep() from using the session.
 */
#include "broker/net/tls_stream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/err.h>

namespace lumora::broker::net {

TlsStream::TlsStream(Socket socket, SSL_CTX* context)
    : socket_(std::move(socket)), ssl_(SSL_new(context)) {
    ErrorCode ignored;
    // Without this an OpenSSL call could block the whole I/O thread instead of asking to wait.
    socket_.non_blocking(true, ignored);
    // SSL_set_fd leaves the descriptor's ownership with socket_, so freeing the session does not
    // close it.
    SSL_set_fd(ssl_.get(), static_cast<int>(socket_.native_handle()));
    SSL_set_accept_state(ssl_.get());
}

void TlsStream::close() {
    ErrorCode ignored;
    socket_.close(ignored);
}

std::array<char, TlsStream::kScratchBytes>& TlsStream::writeScratch() {
    // Filled and used within one attempt on the calling thread: none per link.
    thread_local std::array<char, TlsStream::kScratchBytes> scratch;
    return scratch;
}

// Must directly follow the failed call on the same thread, because it reads errno and that
// thread's error queue.
TlsStream::Step TlsStream::outcome(int result, ErrorCode& ec) {
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            return Step::wantRead;
        case SSL_ERROR_WANT_WRITE:
            return Step::wantWrite;
        case SSL_ERROR_ZERO_RETURN:
            // The peer sent close_notify, an orderly end: broken_ stays false, so ours can still
            // be sent.
            ec = asio::error::eof;
            break;
        case SSL_ERROR_SYSCALL:
            broken_ = true;
            // The steps zero errno before their call, so zero here means the peer closed without
            // close_notify.
            ec = errno != 0 ? ErrorCode(errno, boost::system::system_category())
                            : ErrorCode(asio::error::eof);
            break;
        default:
            broken_ = true;
            ec = ErrorCode(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
            if (!ec) {
                ec = asio::error::connection_aborted;
            }
            break;
    }
    ERR_clear_error();
    return Step::done;
}

TlsStream::Step TlsStream::handshakeStep(ErrorCode& ec) {
    if (!socket_.is_open()) {
        ec = asio::error::operation_aborted;
        return Step::done;
    }
    // SSL_get_error also looks at the thread's error queue, which other connections on this thread
    // share; a stale entry would make a mere wait look fatal.
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(ssl_.get());
    return r == 1 ? Step::done : outcome(r, ec);
}

TlsStream::Step TlsStream::readStep(asio::mutable_buffer target, std::size_t& n, ErrorCode& ec) {
    if (!socket_.is_open()) {
        ec = asio::error::operation_aborted;
        return Step::done;
    }
    // An empty buffer finishes with n at zero, without being mistaken for end of stream.
    if (target.size() == 0) {
        return Step::done;
    }
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    const int r = SSL_read_ex(ssl_.get(), target.data(), target.size(), &got);
    if (r == 1) {
        n = got;
        return Step::done;
    }
    return outcome(r, ec);
}

TlsStream::Step TlsStream::writeStep(asio::const_buffer source, std::size_t& n, ErrorCode& ec) {
    if (!socket_.is_open()) {
        ec = asio::error::operation_aborted;
        return Step::done;
    }
    if (source.size() == 0) {
        return Step::done;
    }
    ERR_clear_error();
    errno = 0;
    std::size_t put = 0;
    // After a wait OpenSSL expects the same bytes again, and drive() repeats the attempt with the
    // same buffers. A 20000-byte message is offered as 16384 bytes first; n tells the caller how
    // much went.
    const int r = SSL_write_ex(ssl_.get(), source.data(), source.size(), &put);
    if (r == 1) {
        n = put;
        return Step::done;
    }
    return outcome(r, ec);
}

TlsStream::Step TlsStream::shutdownStep(ErrorCode& ec) {
    // OpenSSL refuses a shutdown in the middle of a handshake, so there is nothing to send yet.
    if (!socket_.is_open() || broken_ || !SSL_is_init_finished(ssl_.get())) {
        return Step::done;
    }
    ERR_clear_error();
    errno = 0;
    const int r = SSL_shutdown(ssl_.get());
    if (r >= 0) {
        return Step::done;  // our close_notify is out; the peer's is not waited for
    }
    const Step step = outcome(r, ec);
    // Waiting to read would mean waiting for the peer's close_notify.
    if (step == Step::wantRead) {
        return Step::done;
    }
    return step;
}

void teardown(boost::beast::role_type, TlsStream& stream, ErrorCode& ec) {
    stream.close();
    ec = {};
}

}  // namespace lumora::broker::net
