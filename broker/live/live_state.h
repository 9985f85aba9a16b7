#pragma once
// What the nodes of a broker cluster share while they run: which device holds each code,
// which node each device is online at, and counters over a window. Every answer comes
// later, on the logic thread; "unavailable" when the shared state cannot be reached, and
// the caller then refuses what is new rather than guess.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumora::broker::live {

enum class Claim { claimed, taken, unavailable };

struct Count {
    std::int64_t count = 0;
    std::int64_t secondsLeft = 0;  // until the window ends and the count starts again
};

class LiveState {
public:
    virtual ~LiveState() = default;

    // Claims code for deviceId for ttl, unless a device (this one included) holds it.
    virtual void claimCode(const std::string& code, const std::string& deviceId,
                           std::chrono::seconds ttl, std::function<void(Claim)> done) = 0;
    // At connect time: whether code still names deviceId. A code the shared state has
    // lost (a failover can lose a write) is claimed again; one taken meanwhile is not.
    virtual void confirmCode(const std::string& code, const std::string& deviceId,
                             std::chrono::seconds ttl, std::function<void(Claim)> done) = 0;
    // Gives the code up, if deviceId still holds it.
    virtual void releaseCode(const std::string& code, const std::string& deviceId) = 0;

    // These devices are online at this node: their leases start again, and so does the
    // node's own.
    virtual void holdPresence(const std::vector<std::string>& deviceIds) = 0;
    // Whether node holds its own lease: a node that stopped renewing is gone.
    virtual void alive(const std::string& node, std::function<void(std::optional<bool>)> done) = 0;
    virtual void dropPresence(const std::string& deviceId) = 0;
    // The node a device is online at; nothing when none holds its lease.
    virtual void nodeOf(
        const std::string& deviceId,
        std::function<void(std::optional<std::string> node, bool available)> done) = 0;

    // The device holding code; nothing when none does.
    virtual void holderOf(
        const std::string& code,
        std::function<void(std::optional<std::string> deviceId, bool available)> done) = 0;

    // Sends text to a node over its channel; what one node sends another arrives in order.
    virtual void sendTo(const std::string& node, const std::string& text) = 0;
    // What other nodes send this node, from now on.
    virtual void listen(std::function<void(const std::string& text)> onText) = 0;

    // Adds one to key's count in its window (which starts with the first one).
    virtual void add(const std::string& key, std::chrono::seconds window,
                     std::function<void(std::optional<Count>)> done) = 0;
    // The keys' counts in their windows, in their order, without adding.
    virtual void peek(const std::vector<std::string>& keys,
                      std::function<void(std::optional<std::vector<Count>>)> done) = 0;

    // False while the shared state cannot be reached.
    virtual bool available() const = 0;
};

}  // namespace lumora::broker::live
