#pragma once
// A lossy link for media tests and benchmarks: a UDP forwarder on one local address that
// stands in front of a TURN relay. Peers that use it as their relay (relay-only ICE) send
// everything through it; what comes back from the relay towards them is impaired: lost at
// random, delayed (with jitter), and held to a rate with a bounded queue like a router's, dropping
// what would wait longer. What the peers send to the relay passes as it is, so each media packet
// and each report crosses the impairment once.
//
// Runs its own thread on the real clock; settings may change while it runs.

#include <cstdint>
#include <memory>
#include <string>

namespace lumora::testkit {

struct LinkImpairment {
    double lossPct = 0;        // share of packets dropped at random
    int delayMs = 0;           // added to every packet
    int jitterMs = 0;          // up to this much more or less, at random, order kept
    std::int64_t rateBps = 0;  // 0: no limit
    int queueMs = 200;         // longest a packet may wait for the rate; later ones are dropped
};

struct LinkCounters {
    std::int64_t forwardedPackets = 0;
    std::int64_t forwardedBytes = 0;
    std::int64_t droppedPackets = 0;
};

class LossyLink {
public:
    // Listens on ip (any free port) and forwards to the relay at ip:relayPort.
    LossyLink(const std::string& ip, int relayPort);
    ~LossyLink();
    LossyLink(const LossyLink&) = delete;
    LossyLink& operator=(const LossyLink&) = delete;

    int port() const { return port_; }
    void impair(const LinkImpairment& impairment);
    // Towards the peers, since the start.
    LinkCounters counters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace lumora::testkit
