#pragma once
// One WebSocket link as the broker's logic sees it. Every call is made on the main
// thread; the link does its work on its own I/O thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora::broker::net {

class PeerLink {
public:
    virtual ~PeerLink() = default;

    // The client's address as bans and caps know it.
    virtual const std::string& address() const = 0;
    // Queues one text frame.
    virtual void send(std::string text) = 0;
    // Bytes queued by send() that have not reached the socket yet.
    virtual std::size_t queuedBytes() const = 0;
    // Starts the closing handshake with this close code.
    virtual void close(std::uint16_t code) = 0;
    // Drops the connection at once.
    virtual void abort() = 0;
};

}  // namespace lumora::broker::net
