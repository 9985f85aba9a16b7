#pragma once
// Counts the connections of each client address block (an IPv4 address, an IPv6 /64), so
// that one host cannot take every descriptor or every handshake slot. Safe to use from
// any thread.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace lumora::broker::net {

class AddressCaps {
public:
    AddressCaps(std::size_t maxPending, std::size_t maxLinks)
        : maxPending_(maxPending), maxLinks_(maxLinks) {}

    // A new connection: false (and nothing counted) when its address is at either cap.
    // An admitted connection is pending until settled() and counted until gone().
    bool admit(const std::string& address);
    void settled(const std::string& address);
    void gone(const std::string& address, bool wasPending);

private:
    struct Counts {
        std::size_t pending = 0;
        std::size_t links = 0;
    };
    const std::size_t maxPending_;
    const std::size_t maxLinks_;
    std::mutex mutex_;
    std::unordered_map<std::string, Counts> counts_;
};

}  // namespace lumora::broker::net
