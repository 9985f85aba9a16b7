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

class QHostAddress;

namespace lumora::broker {

// The text an address is known by in bans. A dual-stack listener sees IPv4 clients as
// IPv4-mapped IPv6 addresses; they are written as plain IPv4 so a ban matches either way.
std::string addressText(const QHostAddress& address);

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
    std::set<std::string> unlimitedSupportIds;
    std::set<std::string> unlimitedDeviceIds;
    std::set<std::string> bannedDeviceIds;
    std::set<std::string> bannedAddresses;  // canonical text of each address
    std::map<std::string, PortalAccount> portalTokens;
    std::optional<std::string> downloadDir;  // absolute path once loaded

    // Reads the object; relative paths are resolved against baseDir. Unknown keys are
    // ignored. On failure gives nothing and sets error to a text naming the key.
    static std::optional<BrokerConfig> fromJson(const nlohmann::json& object,
                                                const std::string& baseDir, std::string& error);
    // Reads and parses the file; error names the file or the key.
    static std::optional<BrokerConfig> load(const std::string& path, std::string& error);
};

}  // namespace lumora::broker
