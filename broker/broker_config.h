#pragma once
// The broker's settings: one JSON object read from its config file, paths taken relative
// to that file. Only "host", "certificate" and "privateKey" are required.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker/store/broker_store.h"

class QHostAddress;

namespace lumora::broker {

// The text an address is known by in bans. A dual-stack listener sees IPv4 clients as
// IPv4-mapped IPv6 addresses; they are written as plain IPv4 so a ban matches either way.
std::string addressText(const QHostAddress& address);

// The block of addresses whose wrong codes count together: an IPv4 address on its own, an
// IPv6 address with the rest of its /64, the least one host is handed.
std::string addressBlock(const QHostAddress& address);

struct TurnSettings {
    std::vector<std::string> urls;
    std::string secret;  // coturn's static-auth-secret; never logged
    int ttlSeconds = 3600;
};

struct PortalAccount {
    std::string nickname;
    std::int64_t userId = 0;
};

struct BrokerConfig {
    std::string host;
    int port = 8443;
    std::string certificate;  // PEM chain, absolute path once loaded
    std::string privateKey;   // PEM key, absolute path once loaded
    std::vector<std::string> stunUrls{"stun:127.0.0.1:3478"};
    std::optional<TurnSettings> turn;
    int guestSessionSeconds = 600;
    int codeSeconds = 120;
    int maxSessions = 10;
    // Per client address: connections still in their TLS handshake or request head, and
    // connections of any kind. One address cannot fill the broker for everyone else.
    int maxHandshakesPerAddress = 32;
    int maxLinksPerAddress = 1000;
    // Device ids the store has never seen: each address block may add newDeviceIdBurst at
    // once and newDeviceIdsPerHour after that, and the store keeps at most maxDevices.
    int newDeviceIdsPerHour = 60;
    int newDeviceIdBurst = 20;
    int maxDevices = 1000000;
    std::set<std::string> unlimitedSupportIds;
    std::set<std::string> unlimitedDeviceIds;
    std::set<std::string> bannedDeviceIds;
    std::set<std::string> bannedAddresses;  // AddressBans::canonical text of each ban
    std::map<std::string, PortalAccount> portalTokens;
    std::optional<std::string> downloadDir;  // absolute path once loaded
    std::string
        database;  // SQLite file, absolute (default beside the config), or a PostgreSQL address
    // A cluster: the Redis its nodes share their live state through, and this node's name
    // there (unique in the cluster; "host:port" unless set).
    std::optional<std::string> redis;
    std::string node;
    int drainSeconds = 60;           // on SIGTERM a cluster's node lets its sessions run this long
    int expireUnseenDays = 180;      // devices and consoles not seen are forgotten
    int keptSessions = 10000;        // session records kept, the oldest go first
    int keptSessionKiB = 16 * 1024;  // and the bytes they may take together

    store::RecordLimits recordLimits() const {
        return {std::size_t(keptSessions), std::size_t(keptSessionKiB) * 1024};
    }

    // Reads the object; relative paths are resolved against baseDir. Unknown keys are
    // ignored. On failure gives nothing and sets error to a text naming the key.
    static std::optional<BrokerConfig> fromJson(const nlohmann::json& object,
                                                const std::string& baseDir, std::string& error);
    // Reads and parses the file; error names the file or the key.
    static std::optional<BrokerConfig> load(const std::string& path, std::string& error);
};

}  // namespace lumora::broker
