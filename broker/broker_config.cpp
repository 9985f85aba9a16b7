#include "broker/broker_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <algorithm>

#include "broker/address_bans.h"
#include "broker/live/redis_link.h"
#include "broker/store/postgres_broker_store.h"

namespace lumora::broker {
namespace {

using nlohmann::json;

// Carries the first mistake from whichever reader finds it up to fromJson. It does not derive from
// std::exception, so it needs a catch of its own there.
struct Bad {
    std::string text;
};

[[noreturn]] void bad(const std::string& key, const std::string& what) {
    throw Bad{"\"" + key + "\" " + what};
}

// Null means the key is absent. A key holding JSON null counts as present, so "port": null fails
// as a non-integer instead of keeping the default. The pointer leads into o and is good only while
// o lives unchanged.
const json* field(const json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

// The key is used for the error text alone, so nested values can pass a dotted name such as
// "turn.secret".
std::string text(const json& v, const std::string& key, bool allowEmpty = false) {
    if (!v.is_string()) {
        bad(key, "must be a string");
    }
    auto s = v.get<std::string>();
    if (s.empty() && !allowEmpty) {
        bad(key, "must not be empty");
    }
    return s;
}

// Both bounds are inclusive, and hi must not be negative because it is cast to unsigned. A float
// such as 8443.0 is refused, as it is not stored as an integer.
int integer(const json& v, const std::string& key, int lo, int hi) {
    if (!v.is_number_integer()) {
        bad(key, "must be an integer");
    }
    // Unsigned values above INT64_MAX must not wrap into range.
    const bool huge = v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(hi);
    // A value marked huge becomes hi + 1, which the range check below then refuses. For a port of
    // 70000, hi is 65535, so n is 65536 and the error tells the range 1 to 65535.
    const auto n = huge ? std::int64_t(hi) + 1 : v.get<std::int64_t>();
    if (n < lo || n > hi) {
        bad(key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return static_cast<int>(n);
}

// An empty array is accepted and gives an empty list, but an empty string inside it is an error.
std::vector<std::string> strings(const json& v, const std::string& key) {
    if (!v.is_array()) {
        bad(key, "must be an array of strings");
    }
    std::vector<std::string> out;
    for (const auto& e : v) {
        out.push_back(text(e, key));
    }
    return out;
}

// An absolute path comes back as it is; a relative one is joined to baseDir, so "tls/cert.pem"
// under "/etc/broker" gives "/etc/broker/tls/cert.pem". Nothing here checks that the file exists.
std::string resolve(const std::string& baseDir, const std::string& path) {
    return QDir(QString::fromStdString(baseDir))
        .absoluteFilePath(QString::fromStdString(path))
        .toStdString();
}

}  // namespace

// toIPv4Address sets the flag for plain IPv4 as well as for IPv4-mapped IPv6, so both are written
// from the same 32-bit number and give equal text. Other IPv6 addresses keep Qt's own spelling.
std::string addressText(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return (mapped ? QHostAddress(v4) : address).toString().toStdString();
}

std::string addressBlock(const QHostAddress& address) {
    bool mapped = false;
    address.toIPv4Address(&mapped);
    if (mapped || address.protocol() != QAbstractSocket::IPv6Protocol) {
        return addressText(address);
    }
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // The first 8 of the 16 bytes are the /64 prefix; zeroing the other 8 gives all hosts in that
    // network the same text. The "/64" suffix keeps a block's text distinct from that of a single
    // address.
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString().toStdString() + "/64";
}

namespace {

const json& required(const json& o, const char* key) {
    const json* v = field(o, key);
    if (!v) {
        bad(key, "is required");
    }
    return *v;
}

// An optional integer in [lo, hi]; target keeps its default when the key is absent.
struct IntegerField {
    // Serves both as the key looked up and as the name in the error text.
    const char* key;
    int BrokerConfig::*target;
    int lo;
    int hi;
};

// Reads the three required keys first, then the optional port and STUN list. The host must be a
// literal IP address: a name such as "localhost" does not parse as one and is refused.
void parseListener(const json& o, const std::string& baseDir, BrokerConfig& c) {
    c.host = text(required(o, "host"), "host");
    if (QHostAddress(QString::fromStdString(c.host)).isNull()) {
        bad("host", "must be an IP address to listen on");
    }
    c.certificate = resolve(baseDir, text(required(o, "certificate"), "certificate"));
    c.privateKey = resolve(baseDir, text(required(o, "privateKey"), "privateKey"));
    if (const json* v = field(o, "port")) {
        c.port = integer(*v, "port", 1, 65535);
    }
    if (const json* v = field(o, "stunUrls")) {
        c.stunUrls = strings(*v, "stunUrls");
    }
}

TurnSettings parseTurn(const json& v) {
    if (!v.is_object()) {
        bad("turn", "must be an object");
    }
    TurnSettings t;
    const json* u = field(v, "urls");
    const json* s = field(v, "secret");
    // Half a TURN section is an error, not a reason to run without TURN. An absent section leaves
    // the optional unset.
    if (!u || !s) {
        bad("turn", "needs \"urls\" and \"secret\"");
    }
    t.urls = strings(*u, "turn.urls");
    t.secret = text(*s, "turn.secret");
    if (const json* ttl = field(v, "ttlSeconds")) {
        t.ttlSeconds = integer(*ttl, "turn.ttlSeconds", 60, 7 * 86400);
    }
    return t;
}

// Each row ties a key to the member it fills and its inclusive range. A codeSeconds of 86401 fails
// with "codeSeconds" must be from 1 to 86400.
void parseIntegers(const json& o, std::initializer_list<IntegerField> fields, BrokerConfig& c) {
    for (const auto& f : fields) {
        if (const json* v = field(o, f.key)) {
            c.*f.target = integer(*v, f.key, f.lo, f.hi);
        }
    }
}

void parseIdLists(const json& o, BrokerConfig& c) {
    const std::pair<const char*, std::set<std::string>*> lists[] = {
        {"unlimitedSupportIds", &c.unlimitedSupportIds},
        {"unlimitedDeviceIds", &c.unlimitedDeviceIds},
        {"bannedDeviceIds", &c.bannedDeviceIds}};
    for (const auto& [key, target] : lists) {
        if (const json* v = field(o, key)) {
            for (auto& s : strings(*v, key)) {
                target->insert(std::move(s));
            }
        }
    }
    if (const json* v = field(o, "bannedAddresses")) {
        for (const auto& s : strings(*v, "bannedAddresses")) {
            const auto ban = AddressBans::canonical(s);
            if (!ban) {
                bad("bannedAddresses", "holds \"" + s + "\", which is not an IP address or prefix");
            }
            c.bannedAddresses.insert(*ban);
        }
    }
}

void parsePortalTokens(const json& v, BrokerConfig& c) {
    if (!v.is_object()) {
        bad("portalTokens", "must be an object");
    }
    for (const auto& [token, account] : v.items()) {
        if (token.empty() || !account.is_object()) {
            // The message describes the expected shape without quoting the token, which would
            // otherwise end up in the error text.
            bad("portalTokens", "must map tokens to {\"nickname\", \"userId\"}");
        }
        PortalAccount a;
        const json* nick = field(account, "nickname");
        const json* id = field(account, "userId");
        if (!nick || !id) {
            bad("portalTokens", "entries need \"nickname\" and \"userId\"");
        }
        a.nickname = text(*nick, "portalTokens.nickname");
        // The upper bound is the largest 32-bit int, since integer returns an int even though
        // userId is 64 bits wide.
        a.userId = integer(*id, "portalTokens.userId", 1, 2147483647);
        c.portalTokens.emplace(token, std::move(a));
    }
}

void parseStorage(const json& o, const std::string& baseDir, BrokerConfig& c) {
    if (const json* v = field(o, "downloadDir")) {
        c.downloadDir = resolve(baseDir, text(*v, "downloadDir"));
    }
    if (const json* r = field(o, "redis")) {
        c.redis = text(*r, "redis");
        if (!live::RedisLink::parses(*c.redis)) {
            bad("redis", "must be redis://HOST:PORT or unix:///PATH");
        }
        c.node = c.host + ":" + std::to_string(c.port);
    }
    if (const json* n = field(o, "node")) {
        c.node = text(*n, "node");
    }
    const json* v = field(o, "database");
    const std::string database = v ? text(*v, "database") : "broker.db";
    c.database =
        store::PostgresBrokerStore::names(database) ? database : resolve(baseDir, database);
    parseIntegers(o,
                  {{"expireUnseenDays", &BrokerConfig::expireUnseenDays, 1, 36500},
                   {"keptSessions", &BrokerConfig::keptSessions, 1, 100000000},
                   {"keptSessionKiB", &BrokerConfig::keptSessionKiB, 64, 1024 * 1024 * 1024}},
                  c);
}

// The steps run in the order the keys are documented, so the first mistake is the one told.
BrokerConfig parse(const json& o, const std::string& baseDir) {
    if (!o.is_object()) {
        throw Bad{"the configuration must be one JSON object"};
    }
    BrokerConfig c;
    parseListener(o, baseDir, c);
    if (const json* v = field(o, "turn")) {
        c.turn = parseTurn(*v);
    }
    parseIntegers(o,
                  {{"guestSessionSeconds", &BrokerConfig::guestSessionSeconds, 1, 7 * 86400},
                   {"codeSeconds", &BrokerConfig::codeSeconds, 1, 86400},
                   {"maxSessions", &BrokerConfig::maxSessions, 1, 1000000},
                   {"maxHandshakesPerAddress", &BrokerConfig::maxHandshakesPerAddress, 1, 1000000},
                   {"maxLinksPerAddress", &BrokerConfig::maxLinksPerAddress, 1, 1000000},
                   {"newDeviceIdsPerHour", &BrokerConfig::newDeviceIdsPerHour, 1, 1000000},
                   {"newDeviceIdBurst", &BrokerConfig::newDeviceIdBurst, 1, 1000000},
                   {"maxDevices", &BrokerConfig::maxDevices, 1, 1000000000},
                   {"drainSeconds", &BrokerConfig::drainSeconds, 0, 86400}},
                  c);
    parseIdLists(o, c);
    if (const json* v = field(o, "portalTokens")) {
        parsePortalTokens(*v, c);
    }
    parseStorage(o, baseDir, c);
    return c;
}

}  // namespace

// Writes error only on failure. The second catch turns exceptions from the JSON or standard
// library into error text as well, so they do not reach the caller.
std::optional<BrokerConfig> BrokerConfig::fromJson(const nlohmann::json& object,
                                                   const std::string& baseDir, std::string& error) {
    try {
        return parse(object, baseDir);
    } catch (const Bad& b) {
        error = b.text;
    } catch (const std::exception& e) {
        error = e.what();
    }
    return std::nullopt;
}

std::optional<BrokerConfig> BrokerConfig::load(const std::string& path, std::string& error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // The last argument turns exceptions off, so bad input, an empty file included, gives a
    // discarded value that the next check catches.
    nlohmann::json object = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (object.is_discarded()) {
        error = path + " is not valid JSON";
        return std::nullopt;
    }
    // The base is the folder of the config file, not the working directory, so relative paths mean
    // the same wherever the process is started.
    return fromJson(object, QFileInfo(file).absolutePath().toStdString(), error);
}

}  // namespace lumora::broker
