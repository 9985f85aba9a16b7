#pragma once
// The live state of a broker cluster in Redis. Keys: lumora:code:CODE holds a device id
// (SET NX EX, so a code is unique across nodes), lumora:at:DEVICE the node a device is
// online at (a lease of 15 seconds that the node renews, as it does its own lumora:up:NODE),
// lumora:count:KEY a counter whose window starts with its first step; each node listens on the
// channel lumora:node:NODE.

#include <memory>
#include <string>

#include "broker/live/live_state.h"
#include "broker/live/redis_link.h"

namespace lumora::broker::live {

class RedisLiveState final : public LiveState {
public:
    static constexpr std::chrono::seconds kLease{15};

    // node: this node's name, as the others reach it.
    RedisLiveState(const std::string& address, std::string node, core::Clock& clock);

    void claimCode(const std::string& code, const std::string& deviceId, std::chrono::seconds ttl,
                   std::function<void(Claim)> done) override;
    void confirmCode(const std::string& code, const std::string& deviceId, std::chrono::seconds ttl,
                     std::function<void(Claim)> done) override;
    void releaseCode(const std::string& code, const std::string& deviceId) override;
    void holdPresence(const std::vector<std::string>& deviceIds) override;
    void dropPresence(const std::string& deviceId) override;
    void alive(const std::string& node, std::function<void(std::optional<bool>)> done) override;
    void nodeOf(const std::string& deviceId,
                std::function<void(std::optional<std::string>, bool)> done) override;
    void holderOf(const std::string& code,
                  std::function<void(std::optional<std::string>, bool)> done) override;
    void sendTo(const std::string& node, const std::string& text) override;
    void listen(std::function<void(const std::string&)> onText) override;
    void add(const std::string& key, std::chrono::seconds window,
             std::function<void(std::optional<Count>)> done) override;
    void peek(const std::vector<std::string>& keys,
              std::function<void(std::optional<std::vector<Count>>)> done) override;
    bool available() const override { return link_.up(); }

private:
    std::string node_;
    core::Clock& clock_;
    RedisLink link_;
    std::unique_ptr<RedisLink> listening_;  // a subscriber takes no other commands
};

}  // namespace lumora::broker::live
