#include "broker/net/net_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <QCoreApplication>
#include <QHostAddress>

#include <pthread.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>

#include "broker/broker_config.h"
#include "broker/net/connection.h"
#include "broker/net/connection_hub.h"
#include "broker/net/deadline_table.h"

namespace lumora::broker::net {

using namespace std::chrono_literals;
using asio::ip::tcp;

namespace {

constexpr auto kTick = 1s;
// After running out of descriptors the acceptor waits a moment instead of spinning.
constexpr auto kAcceptRetry = 100ms;

std::size_t ioThreads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
}

void raiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

std::int64_t steadyMs(core::SteadyTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// The I/O threads, each with an event loop and a deadline table of its own, and the
// acceptor on the first.
class NetServer::Pool {
public:
    Pool(std::shared_ptr<ConnectionHub> hub, std::size_t threads) : hub_(std::move(hub)) {
        for (std::size_t i = 0; i < threads; ++i) {
            contexts_.push_back(std::make_unique<asio::io_context>(1));
            deadlines_.push_back(std::make_unique<DeadlineTable>());
            guards_.emplace_back(contexts_.back()->get_executor());
        }
        acceptor_.emplace(*contexts_.front());
        retry_.emplace(*contexts_.front());
    }

    ~Pool() {
        stop();
        acceptor_.reset();
        retry_.reset();
        guards_.clear();
        // Pending handlers go with their loops, and with them the last connections. The
        // first loop goes first: its pending accept holds a socket of another loop.
        for (auto& c : contexts_) {
            c.reset();
        }
    }

    // Ends the I/O threads; the loops and what waits in them stay until destruction.
    void stop() {
        for (auto& c : contexts_) {
            c->stop();
        }
        for (auto& t : threads_) {
            t.join();
        }
        threads_.clear();
    }

    bool listen(const tcp::endpoint& at, std::string& error) {
        ErrorCode ec;
        acceptor_->open(at.protocol(), ec);
        if (!ec) {
            acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            acceptor_->bind(at, ec);
        }
        if (!ec) {
            acceptor_->listen(asio::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            error = ec.message();
            return false;
        }
        port_ = acceptor_->local_endpoint(ec).port();
        _accept();
        for (auto& c : contexts_) {
            threads_.emplace_back([context = c.get()] {
                // OpenSSL writes the socket itself: a peer that has gone must give EPIPE,
                // not a signal that ends the process.
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                context->run();
            });
        }
        return true;
    }

    void close() {
        asio::post(*contexts_.front(), [this] {
            ErrorCode ignored;
            acceptor_->close(ignored);
            retry_->cancel();
        });
    }

    int port() const { return port_; }

    // Each thread expires its own due connections.
    void sweep(std::int64_t now) {
        for (std::size_t i = 0; i < contexts_.size(); ++i) {
            asio::post(*contexts_[i], [table = deadlines_[i].get(), now] {
                for (const auto& c : table->due(now)) {
                    c->expire();
                }
            });
        }
    }

private:
    void _accept() {
        const std::size_t home = next_++ % contexts_.size();
        acceptor_->async_accept(*contexts_[home], [this, home](ErrorCode ec, Socket socket) {
            if (!acceptor_->is_open()) {
                return;
            }
            if (ec) {
                // Out of descriptors or memory: try again shortly, never give up.
                retry_->expires_after(kAcceptRetry);
                retry_->async_wait([this](ErrorCode waited) {
                    if (!waited && acceptor_->is_open()) {
                        _accept();
                    }
                });
                return;
            }
            _admit(std::move(socket), *deadlines_[home]);
            _accept();
        });
    }

    void _admit(Socket socket, DeadlineTable& deadlines) {
        ErrorCode ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec) {
            return;
        }
        // Signalling is many small frames; Nagle's delay would only hold them back.
        socket.set_option(tcp::no_delay(true), ec);
        std::string address =
            addressText(QHostAddress(QString::fromStdString(peer.address().to_string())));
        if (!hub_->caps.admit(address)) {
            return;  // closed as it goes
        }
        auto connection =
            std::make_shared<Connection>(hub_, deadlines, std::move(socket), std::move(address));
        asio::post(connection->executor(), [connection] { connection->start(); });
    }

    std::shared_ptr<ConnectionHub> hub_;
    std::vector<std::unique_ptr<DeadlineTable>> deadlines_;  // outlive the loops
    std::vector<std::unique_ptr<asio::io_context>> contexts_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
    std::vector<std::thread> threads_;
    std::optional<tcp::acceptor> acceptor_;
    std::optional<asio::steady_timer> retry_;
    std::size_t next_ = 0;
    int port_ = 0;
};

NetServer::NetServer(core::Clock& clock, LinkEvents& events, QObject* parent)
    : QObject(parent), clock_(clock), events_(events) {}

NetServer::~NetServer() {
    tick_.cancel();
    if (pool_) {
        pool_->stop();
        // Events not yet delivered hold connections, which must go while their loops exist.
        QCoreApplication::removePostedEvents(this);
        pool_.reset();
    }
}

bool NetServer::listen(const Options& options, TlsContext tls, std::string& error) {
    raiseFileLimit();
    ErrorCode ec;
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) {
        error = "not an IP address: " + options.host;
        return false;
    }
    hub_ = std::make_shared<ConnectionHub>(std::move(tls), options.maxHandshakesPerAddress,
                                           options.maxLinksPerAddress, options.downloadDir, events_,
                                           *this);
    hub_->now.store(steadyMs(clock_.steadyNow()));
    pool_ = std::make_unique<Pool>(hub_, ioThreads());
    if (!pool_->listen(tcp::endpoint(address, static_cast<unsigned short>(options.port)), error)) {
        pool_.reset();
        return false;
    }
    port_ = pool_->port();
    tick_ = clock_.periodic(kTick, [this] { _tick(); });
    return true;
}

void NetServer::close() {
    if (pool_) {
        pool_->close();
    }
}

void NetServer::drain() {
    if (hub_) {
        hub_->draining.store(true, std::memory_order_relaxed);
    }
}

void NetServer::_tick() {
    const std::int64_t now = steadyMs(clock_.steadyNow());
    hub_->now.store(now, std::memory_order_relaxed);
    pool_->sweep(now);
}

}  // namespace lumora::broker::net
