/*
 * One thread polls a listening UDP socket and one further socket for each peer. A datagram that
 * reaches the listener goes straight on to the relay through that peer's own socket. What comes
 * back on such a socket passes toPeer, which either drops it or queues it with a departure time,
 * and release sends it from the listener once that time has come. The sockets and the queue belong
 * to that thread until it is joined, while the mutex covers the settings and counters that callers
 * reach from theirs.
 */
#include "tests/testkit/lossy_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumora::testkit {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in addressOf(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + ip);
    return a;
}

// Port 0 lets the kernel pick a free port. The socket must not block: run reads until recvfrom
// fails for want of data.
int boundSocket(const sockaddr_in& address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("lossy link socket: ") + std::strerror(errno));
    return fd;
}

// The 32 address bits sit above the 16 port bits, so two peers share a key only when both address
// and port match.
std::uint64_t keyOf(const sockaddr_in& a) {
    return (std::uint64_t(a.sin_addr.s_addr) << 16) | a.sin_port;
}

struct Held {
    Clock::time_point due;
    sockaddr_in to;
    std::vector<char> bytes;
};

}  // namespace

struct LossyLink::Impl {
    int listener = -1;
    sockaddr_in relay{};
    std::string ip;
    // One socket towards the relay per peer, so the relay sees each peer as its own client.
    std::map<std::uint64_t, int> upstream;
    std::map<int, sockaddr_in> peerOf;
    std::deque<Held> held;  // in order of departure
    // When the simulated line has finished the last packet it accepted; a time in the past means
    // the line is idle.
    Clock::time_point lineFree{};
    std::mt19937 random{20241218};

    mutable std::mutex mutex;
    LinkImpairment impairment;
    LinkCounters counters;
    std::atomic<bool> stopping{false};
    std::thread thread;

    void toPeer(const sockaddr_in& peer, const char* data, std::size_t size) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        // The draw lies in [0, 100), so 0 drops nothing and 100 drops everything. A packet lost
        // here takes no time on the line.
        if (std::uniform_real_distribution<double>(0, 100)(random) < impairment.lossPct) {
            ++counters.droppedPackets;
            return;
        }
        auto leaves = now;
        if (impairment.rateBps > 0) {
            const auto start = std::max(now, lineFree);
            // At 1,000,000 bit/s a packet of 1250 bytes occupies the line for 10 ms. With queueMs
            // 200 and a burst arriving at one instant, the 21st packet would wait exactly 200 ms
            // and is kept; the 22nd would wait 210 ms and is dropped, leaving lineFree as it was.
            if (start - now > std::chrono::milliseconds(impairment.queueMs)) {
                ++counters.droppedPackets;
                return;
            }
            lineFree = start + std::chrono::microseconds(std::int64_t(size) * 8 * 1'000'000 /
                                                         impairment.rateBps);
            leaves = lineFree;
        }
        auto due = leaves + std::chrono::milliseconds(impairment.delayMs);
        // With delayMs 50 and jitterMs 20 a packet is due 30 to 70 ms after it leaves the line.
        if (impairment.jitterMs > 0) {
            const int j = impairment.jitterMs;
            due += std::chrono::milliseconds(std::uniform_int_distribution<int>(-j, j)(random));
            // A queue's jitter: a packet never overtakes the one before it.
            if (!held.empty())
                due = std::max(due, held.back().due);
        }
        // The bytes are copied because run reuses its buffer for the next datagram.
        held.push_back({due, peer, std::vector<char>(data, data + size)});
    }

    // Sends what is due; yields the time to wait for the next one (ms, at most 5).
    int release() {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        while (!held.empty() && held.front().due <= now) {
            const Held& h = held.front();
            sendto(listener, h.bytes.data(), h.bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&h.to), sizeof h.to);
            ++counters.forwardedPackets;
            counters.forwardedBytes += std::int64_t(h.bytes.size());
            held.pop_front();
        }
        // The cap of 5 ms also bounds how long run takes to notice that it should stop.
        if (held.empty())
            return 5;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - now).count();
        return int(std::clamp<std::int64_t>(wait, 0, 5));
    }

    void fromPeer(const sockaddr_in& peer, const char* data, std::size_t size) {
        auto it = upstream.find(keyOf(peer));
        if (it == upstream.end()) {
            // A peer's first datagram opens its socket, which stays open until the link is
            // destroyed; peerOf leads replies on it back to the peer.
            const int fd = boundSocket(addressOf(ip, 0));
            it = upstream.emplace(keyOf(peer), fd).first;
            peerOf[fd] = peer;
        }
        sendto(it->second, data, size, 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
    }

    void run() {
        std::vector<char> buffer(65536);
        while (!stopping) {
            // Built anew each round, since fromPeer may have added a socket in the last one.
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (const auto& [key, fd] : upstream) fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), release());
            for (const auto& p : fds) {
                if (!(p.revents & POLLIN))
                    continue;
                sockaddr_in from{};
                socklen_t length = sizeof from;
                ssize_t n;
                while ((n = recvfrom(p.fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length)) >= 0) {
                    if (p.fd == listener)
                        fromPeer(from, buffer.data(), std::size_t(n));
                    else
                        toPeer(peerOf[p.fd], buffer.data(), std::size_t(n));
                    // recvfrom overwrites length, so it is reset before the next call.
                    length = sizeof from;
                }
            }
        }
    }
};

LossyLink::LossyLink(const std::string& ip, int relayPort) : impl_(std::make_unique<Impl>()) {
    impl_->ip = ip;
    impl_->relay = addressOf(ip, relayPort);
    impl_->listener = boundSocket(addressOf(ip, 0));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    // The thread starts last, as run uses the listener, the relay address and ip without a lock.
    impl_->thread = std::thread([this] { impl_->run(); });
}

LossyLink::~LossyLink() {
    impl_->stopping = true;
    // Joined before any socket is closed, because the thread may still be polling them.
    impl_->thread.join();
    for (const auto& [key, fd] : impl_->upstream) close(fd);
    close(impl_->listener);
}

void LossyLink::impair(const LinkImpairment& impairment) {
    std::lock_guard lock(impl_->mutex);
    // Packets already queued keep the departure time they were given.
    impl_->impairment = impairment;
}

LinkCounters LossyLink::counters() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->counters;
}

}  // namespace lumora::testkit
