#include "broker/broker.h"

#include <QHostAddress>

#include <algorithm>
#include <cstdio>

#include "app/protocol/consent_offer.h"
#include "broker/input_guard.h"
#include "broker/live/node_bus.h"
#include "broker/live/redis_live_state.h"
#include "broker/net/net_server.h"
#include "broker/secret_proof.h"
#include "broker/turn_credentials.h"
#include "core/digest.h"
#include "core/encoding.h"
#include "core/log.h"
#include "core/random.h"

namespace lumora::broker {

using namespace std::chrono_literals;
using protocol::Json;

namespace {

constexpr core::Duration kHelloTimeout = 10s;
constexpr core::Duration kResumeWindow = 10min;
constexpr core::Duration kWrongCodeWindow = 60s;
constexpr std::size_t kWrongCodeLimit = 5;
constexpr std::size_t kWrongCodesPerAddress = 20;
// Far above what a link's signalling ever has in flight; a client that lets more pile
// up is not reading, and would otherwise make the broker hold all it is sent.
constexpr std::size_t kMaxQueuedBytes = std::size_t{4} * 1024 * 1024;
// WebSocket close codes.
constexpr std::uint16_t kGoingAway = 1001;
constexpr std::uint16_t kPolicyViolated = 1008;
// Texts are kept no longer than the protocol needs them: names as the device panel and the
// lists show them, the path as "direct" or "relay"; ids are UUIDs and secrets 48 characters
// in practice, so longer ones are refused rather than cut into someone else's.
constexpr std::size_t kMaxNameChars = 100;
// A device's "os" is a short word; anything longer is cut rather than kept whole.
constexpr std::size_t kMaxOsChars = 32;
constexpr std::size_t kMaxPathChars = 16;
constexpr std::size_t kMaxIdBytes = 100;
constexpr std::size_t kMaxSecretBytes = 200;
// A new code reaches the device this long before its old one runs out, so its countdown
// never stands at zero.
constexpr core::Duration kCodeLead = 5s;
// How long a device's user is given to answer its prompt.
constexpr std::int64_t kApprovalSeconds = 60;
// Expiry counts in days: "last seen" is written at most this often per id, and online ids
// are marked seen this often.
constexpr core::Duration kSeenEvery = 1h;
// Figures arrive every ten seconds from both ends of every session: written together.
constexpr core::Duration kFiguresEvery = 30s;
// An id that had no session, no ban and no link for this long is forgotten: registering
// costs a client nothing, so unused ids must not pile up for the whole expiry.
constexpr core::Duration kUnusedIdLife = 24h;
constexpr core::Duration kShutdownGrace = 2s;
constexpr core::Duration kCloseGrace = 5s;
// Portal sessions opened by code carry this scope.
constexpr std::string_view kPortalScope = "free:initial";
constexpr const char* kUnavailableText = "Сервис временно недоступен, попробуйте позже";
// Well within the lease, so one lost renewal never lets a device's presence lapse.
constexpr core::Duration kPresenceEvery = 5s;

// Consent offers are stamped in milliseconds and relay credentials in seconds; swapping the two
// helpers would put the time off a thousandfold.
std::int64_t unixMillis(core::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t unixSeconds(core::WallTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void log(const std::string& text) {
    core::logLine("[broker] " + text);
}

// Ids in log lines are cut short: enough to follow a story, not to impersonate anyone.
std::string brief(const std::string& id) {
    // An id shorter than eight characters comes back whole. For a guest account such as
    // guest:1a2b3c4d the prefix takes six of the eight, leaving guest:1a in the log.
    return id.substr(0, 8);
}

// A side that has not reported yet adds no update, rather than an empty one.
void addFigures(std::vector<store::FiguresUpdate>& updates, const std::string& sessionId,
                const SessionFigures& figures) {
    if (figures.device) {
        updates.push_back({sessionId, store::Side::device, *figures.device});
    }
    if (figures.support) {
        updates.push_back({sessionId, store::Side::support, *figures.support});
    }
}

// The first max characters of a UTF-8 text, never ending inside a character.
std::string firstChars(const std::string& text, std::size_t max) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only first bytes are counted. With
        // max 2 and a text of one, two and one bytes, the third character starts at byte 3 when
        // two are counted, and the first 3 bytes are returned. A text of max characters or fewer
        // comes back whole.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max) {
            return text.substr(0, i);
        }
    }
    return text;
}

// A first message from a client too old to be read as today's: it still names its type
// and protocol version.
bool fromOutdatedClient(const Json& json) {
    // Text that failed to parse ends here too, since a discarded value is not an object.
    if (!json.is_object()) {
        return false;
    }
    const auto type = json.find("type");
    const auto version = json.find("protocol");
    // The version must be the integer kProtocolVersion to pass as current; the same number in
    // quotes counts as outdated. A hello with no version at all is left to the normal decoding.
    return type != json.end() && version != json.end() &&
           (*type == protocol::DeviceRegister::kType || *type == protocol::SupportHello::kType) &&
           !(version->is_number_integer() && *version == protocol::kProtocolVersion);
}

// Every token is compared in full: a map lookup would tell by its timing how much of a
// guessed token is right.
std::optional<PortalAccount> portalFor(const std::map<std::string, PortalAccount>& tokens,
                                       const std::string& given) {
    std::optional<PortalAccount> found;
    // The loop goes on after a match: leaving early would show by the time taken where in the map
    // the token stands.
    for (const auto& [token, account] : tokens) {
        if (core::constantTimeEqual(token, given)) {
            found = account;
        }
    }
    return found;
}

}  // namespace

struct Broker::Link {
    enum class Role { none, device, support };

    // The address is read through the member peer, because peerArg has been moved from by then.
    // This depends on peer being declared before address.
    Link(std::uint64_t idArg, std::shared_ptr<net::PeerLink> peerArg, core::SteadyTime start)
        : id(idArg), peer(std::move(peerArg)), address(peer->address()), guard(start) {}

    std::uint64_t id;
    std::shared_ptr<net::PeerLink> peer;
    std::string address;
    InputGuard guard;
    core::Timer deadline;  // for the hello, then for a closing handshake
    Role role = Role::none;
    bool closing = false;
    bool stalled = false;            // cut off for not reading: nothing more is queued for it
    std::set<std::string> sessions;  // live sessions with this link as an end
    // device role
    std::string deviceId;
    // support role
    std::string accountId;
    std::string consoleKey;
    std::string limitKey;    // whose wrong codes count together
    std::string addressKey;  // and the wider count of its address block
    bool signedIn = false;
    bool unlimited = false;
    std::optional<PortalAccount> portal;
    bool remote = false;          // another node's console, served here for its sessions
    std::set<std::string> nodes;  // the nodes where this node's console has sessions

    std::string name() const {
        return (role == Role::device    ? "device " + brief(deviceId)
                : role == Role::support ? "console " + brief(accountId)
                                        : "link") +
               " #" + std::to_string(id) + " (" + address + ")";
    }
};

struct Broker::Device {
    std::string id;
    std::string secret;  // as its link proved it: portal consent offers are signed with it
    std::string name;
    protocol::DevicePlatform platform = protocol::DevicePlatform::windows;
    std::optional<std::string> os;
    Link* link = nullptr;
    std::string code;
    // The code its session came in by: it starts nothing more, but still tells a console
    // that tries it that the device is busy, until the session is over.
    std::string usedCode;
    core::SteadyTime codeDue{};  // when its code is renewed; matches one renewals_ entry
    std::string sessionId;       // its session (live, rebooting or resuming), if any
};

struct Broker::Session {
    // A restart takes a session from live to rebooting when announced and to awaitingDevice when
    // the link goes. On return a new session takes its place, in resuming until the device's first
    // signal makes it live. A withdrawn or overdue restart leads from rebooting back to live.
    enum class Phase { live, rebooting, awaitingDevice, resuming };

    std::string id;
    std::string requestId;
    std::string deviceId;
    std::string accountId;
    std::string consoleKey;
    Link* device = nullptr;
    Link* console = nullptr;
    bool signedIn = false;
    std::optional<PortalAccount> portal;
    bool unlimited = false;
    std::optional<core::WallTime> expiresAt;
    Phase phase = Phase::live;
    bool allowed = false;  // the device's first signal said its user let the session in
    std::optional<std::string> resumes;  // the session this one continues after a restart
    core::WallTime resumeUntil{};
    std::vector<protocol::IceServer> iceServers;
    // The session timers capture its id, not a reference, and look it up when they fire: one that
    // comes late finds nothing to do.
    core::Timer endTimer;
    core::Timer turnTimer;
    core::Timer resumeTimer;
    SessionFigures figures;  // the latest, also while the store still lacks them
};

Broker::Broker(BrokerConfig config, core::Clock& clock, std::unique_ptr<store::BrokerStore> store,
               QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      clock_(clock),
      net_(std::make_unique<net::NetServer>(clock, static_cast<net::LinkEvents&>(*this))),
      store_(std::move(store)),
      live_(config_.redis
                ? std::make_unique<live::RedisLiveState>(*config_.redis, config_.node, clock)
                : nullptr),
      bus_(live_ ? std::make_unique<live::NodeBus>(
                       *live_, config_.node,
                       live::NodeBus::Handlers{
                           .opened =
                               [this](std::shared_ptr<net::PeerLink> peer, const Json& identity) {
                                   _remoteConsole(std::move(peer), identity);
                               },
                           .text = [this](net::PeerLink& peer,
                                          std::string text) { linkText(peer, std::move(text)); },
                           .closed = [this](net::PeerLink& peer) { linkClosed(peer); },
                           .toConsole = [this](
                                            const std::string& node, std::uint64_t id,
                                            const std::string& text) { _fromNode(node, id, text); },
                           .shut = [this](const std::string& node,
                                          std::uint64_t id) { _nodeShut(node, id); },
                       })
                 : nullptr),
      bannedDevices_(config_.bannedDeviceIds),
      newIds_(config_.newDeviceIdsPerHour, config_.newDeviceIdBurst) {
    for (const auto& ban : config_.bannedAddresses) {
        bannedAddresses_.add(ban);
    }
}

Broker::~Broker() {
    // Reads the figures out of sessions_, so it has to come before the clear.
    _flushFigures();
    sessions_.clear();
    for (auto& [peer, link] : links_) {
        peer->abort();
    }
    links_.clear();
    net_.reset();  // before anything it could still tell goes
}

bool Broker::start(std::string& error) {
    try {
        bannedDevices_.merge(store_->bannedDevices());
        for (const auto& ban : store_->bannedAddresses()) {
            bannedAddresses_.add(ban);
        }
    } catch (const store::StoreError& e) {
        error = std::string("cannot read the bans: ") + e.what();
        return false;
    }
    _sweep();
    if (live_) {
        presenceTimer_ = clock_.periodic(kPresenceEvery, [this] { _holdPresence(); });
    }
    auto tls = net::makeTlsContext(config_.certificate, config_.privateKey, error);
    if (!tls) {
        return false;
    }
    net::NetServer::Options options;
    options.host = config_.host;
    options.port = config_.port;
    options.maxHandshakesPerAddress = static_cast<std::size_t>(config_.maxHandshakesPerAddress);
    options.maxLinksPerAddress = static_cast<std::size_t>(config_.maxLinksPerAddress);
    options.downloadDir = config_.downloadDir;
    if (!net_->listen(options, std::move(tls), error)) {
        return false;
    }
    log("listening on wss://" + config_.host + ":" + std::to_string(net_->port()) + "/ws" +
        (config_.downloadDir ? " with downloads from " + *config_.downloadDir : ""));
    return true;
}

// ---- links ----------------------------------------------------------------------------

void Broker::linkOpened(std::shared_ptr<net::PeerLink> peer) {
    if (shuttingDown_ || draining_) {
        peer->abort();
        return;
    }
    net::PeerLink* key = peer.get();
    auto link = std::make_unique<Link>(nextLinkId_++, std::move(peer), clock_.steadyNow());
    Link& l = *link;
    links_.emplace(key, std::move(link));
    if (bannedAddresses_.covers(QHostAddress(QString::fromStdString(l.address)))) {
        _refuse(l, "banned", "Доступ с этого адреса закрыт администратором");
        return;
    }
    l.deadline = clock_.singleShot(kHelloTimeout, [this, &l] {
        if (l.role == Link::Role::none) {
            _drop(l, "no hello in time");
        }
    });
}

void Broker::linkText(net::PeerLink& peer, std::string text) {
    if (auto it = links_.find(&peer); it != links_.end()) {
        _text(*it->second, text);
    }
}

void Broker::linkBinary(net::PeerLink& peer) {
    if (auto it = links_.find(&peer); it != links_.end()) {
        _binary(*it->second);
    }
}

void Broker::linkClosed(net::PeerLink& peer) {
    auto it = links_.find(&peer);
    if (it == links_.end()) {
        return;
    }
    Link& link = *it->second;
    if (link.role == Link::Role::device) {
        _deviceLinkGone(link);
    } else if (link.role == Link::Role::support) {
        _consoleLinkGone(link);
        for (const auto& node : link.nodes) {
            bus_->close(node, link.id);
        }
        std::erase_if(remote_, [&](const auto& r) { return r.second.second == &link; });
        consoles_.erase(link.id);
    }
    log(link.name() + " closed");
    links_.erase(it);
    if (shuttingDown_ && links_.empty() && shutdownTimer_.active()) {
        shutdownTimer_.cancel();  // stopped() is told once: here or by the timer
        emit stopped();
    }
}

void Broker::_drop(Link& link, const std::string& why, bool goingAway) {
    if (link.closing) {
        return;
    }
    link.closing = true;
    log(link.name() + " disconnected: " + why);
    link.peer->close(goingAway ? kGoingAway : kPolicyViolated);
    // A client that never answers the close frame must not keep its socket.
    link.deadline = clock_.singleShot(kCloseGrace, [peer = std::weak_ptr(link.peer)] {
        if (auto p = peer.lock()) {
            p->abort();
        }
    });
}

// The error is queued ahead of the close frame, so the client can tell its user why. If that send
// cuts the link for not reading, closing is already set and _drop has nothing left to do.
void Broker::_refuse(Link& link, const std::string& code, const std::string& message) {
    _send(&link, protocol::ErrorMessage(code, message));
    _drop(link, code);
}

// A null link is allowed, since either end of a session may be away.
void Broker::_send(Link* link, const protocol::ProtocolMessage& m) {
    if (!link) {
        return;
    }
    // Texts from clients can hold broken UTF-8, on which a plain dump would throw; with replace
    // the bad bytes become the replacement character.
    const std::string text =
        m.toJson().dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    _deliver(*link, text);
}

void Broker::_deliver(Link& link, const std::string& text) {
    if (link.stalled) {
        return;
    }
    link.peer->send(text);
    // Checked after the send, so one message may pass the limit before the link is cut. The
    // stalled flag then keeps later sends from reaching the peer.
    if (link.peer->queuedBytes() > kMaxQueuedBytes) {
        // A close frame would only queue behind the rest: cut the link at once.
        log(link.name() + " disconnected: not reading");
        link.closing = true;
        link.stalled = true;
        link.peer->abort();
    }
}

// The protocol is text only, so each binary frame counts twice: as a message for the rate limit
// and as an unreadable one.
void Broker::_binary(Link& link) {
    if (link.closing) {
        return;
    }
    if (!link.guard.frameArrived(clock_.steadyNow())) {
        _drop(link, "too many messages");
    } else if (!link.guard.unreadable()) {
        _drop(link, "too many unreadable frames");
    }
}

void Broker::_text(Link& link, const std::string& text) {
    using Role = Link::Role;
    if (link.closing) {
        return;
    }
    if (!link.guard.frameArrived(clock_.steadyNow())) {
        _drop(link, "too many messages");
        return;
    }
    const Json json = Json::parse(text, nullptr, false);
    if (link.role == Role::none && fromOutdatedClient(json)) {
        _refuse(link, "unsupported_protocol", "Обновите приложение");
        return;
    }
    const auto message = json.is_discarded() ? nullptr : protocol::ProtocolMessage::fromJson(json);
    if (!message) {
        if (!link.guard.unreadable()) {
            _drop(link, "too many unreadable frames");
        }
        return;
    }
    link.guard.readable();
    const auto& m = *message;
    if (_servedElsewhere(link, json, text)) {
        return;
    }
    if (link.role == Role::none) {
        if (const auto* r = m.as<protocol::DeviceRegister>()) {
            _register(link, *r);
        } else if (const auto* h = m.as<protocol::SupportHello>()) {
            _hello(link, *h);
        }
        return;
    }
    if (const auto* s = m.as<protocol::SignalMessage>()) {
        _signal(link, *s, text);
    } else if (const auto* w = m.as<protocol::SessionWaiting>()) {
        _waiting(link, *w);
    } else if (const auto* e = m.as<protocol::SessionEnd>()) {
        _end(link, *e);
    } else if (const auto* st = m.as<protocol::SessionStats>()) {
        _stats(link, *st);
    } else if (const auto* r = m.as<protocol::SessionRating>()) {
        _rating(link, *r);
    } else if (link.role == Role::device) {
        if (const auto* rb = m.as<protocol::SessionReboot>()) {
            _reboot(link, rb->sessionId);
        } else if (const auto* rc = m.as<protocol::SessionRebootCancel>()) {
            _rebootCancel(link, rc->sessionId);
        }
    } else if (const auto* c = m.as<protocol::SessionConnect>()) {
        _connect(link, *c);
    } else if (m.as<protocol::DevicesList>()) {
        _devices(link);
    }
}

// ---- hellos ---------------------------------------------------------------------------

void Broker::_register(Link& link, const protocol::DeviceRegister& m) {
    if (m.deviceId.empty() || m.deviceSecret.empty()) {
        _refuse(link, "unauthorized", "Нет идентификатора устройства");
        return;
    }
    if (m.deviceId.size() > kMaxIdBytes || m.deviceSecret.size() > kMaxSecretBytes) {
        _refuse(link, "unauthorized", "Неверный идентификатор устройства");
        return;
    }
    if (_liveStateDown(link, "registration of device " + brief(m.deviceId))) {
        return;
    }
    const std::string name = firstChars(m.name, kMaxNameChars);
    const auto os = m.os ? std::optional(firstChars(*m.os, kMaxOsChars)) : std::nullopt;
    const auto now = clock_.now();
    store::DeviceRecord kept;
    try {
        if (!store_->device(m.deviceId) && !_mayAddDevice(link)) {
            return;
        }
        // The first registration owns the id from now on, across restarts too.
        kept = store_->claimDevice({m.deviceId, SecretProof::make(m.deviceSecret), name, m.platform,
                                    now, std::nullopt, os});
    } catch (const store::StoreError& e) {
        _unavailable(link, "registration of device " + brief(m.deviceId), e);
        return;
    }
    if (!SecretProof::matches(kept.secretProof, m.deviceSecret)) {
        log("registration of device " + brief(m.deviceId) + " from " + link.address +
            " refused: wrong secret");
        _refuse(link, "unauthorized", "Устройство зарегистрировано с другим ключом");
        return;
    }
    if (kept.name != name || kept.platform != m.platform || kept.os != os ||
        now - kept.lastSeen >= kSeenEvery) {
        kept.name = name;
        kept.platform = m.platform;
        kept.os = os;
        kept.lastSeen = now;
        try {
            store_->updateDevice(kept);
        } catch (const store::StoreError& e) {
            log("device " + brief(m.deviceId) + " not updated in the store: " + e.what());
        }
    }
    if (auto it = devices_.find(m.deviceId);
        it != devices_.end() && it->second->link && it->second->link != &link) {
        // The same device came back before its old link was noticed as gone.
        Link& old = *it->second->link;
        _deviceLinkGone(old);
        old.role = Link::Role::none;
        _drop(old, "replaced by a new registration");
    }
    auto& slot = devices_[m.deviceId];
    if (!slot) {
        slot = std::make_unique<Device>();
        slot->id = m.deviceId;
    }
    Device& d = *slot;
    link.deadline.cancel();
    link.role = Link::Role::device;
    link.deviceId = d.id;
    d.link = &link;
    d.secret = m.deviceSecret;
    d.name = name;
    d.platform = m.platform;
    d.os = os;
    log(link.name() + " registered");
    _send(&link, protocol::DeviceRegistered(d.id));
    if (live_) {
        live_->holdPresence({d.id});
    }
    Session* pending = nullptr;
    if (auto it = sessions_.find(d.sessionId);
        it != sessions_.end() && it->second->phase == Session::Phase::awaitingDevice) {
        pending = it->second.get();
    }
    if (bannedDevices_.count(d.id)) {
        _send(&link, *protocol::DeviceBlocked::instance());
        if (pending) {
            _finish(*pending, "banned", End::consoleOnly);
        }
        return;
    }
    _issueCode(d);
    if (pending) {
        _resume(d, *pending);
    }
}

void Broker::_hello(Link& link, const protocol::SupportHello& m) {
    std::optional<PortalAccount> portal;
    if (m.token) {
        portal = portalFor(config_.portalTokens, *m.token);
        if (!portal) {
            log("hello from " + link.address + " refused: unknown token");
            _refuse(link, "unauthorized", "Неизвестный ключ входа");
            return;
        }
    }
    std::string key = "link:" + std::to_string(link.id);
    if (m.installId && m.installSecret && !m.installId->empty()) {
        if (m.installId->size() > kMaxIdBytes || m.installSecret->size() > kMaxSecretBytes) {
            _refuse(link, "unauthorized", "Неверный идентификатор рабочего места");
            return;
        }
        // Bound like a device id, so nobody can borrow an allowlisted install id.
        const auto now = clock_.now();
        store::ConsoleRecord kept;
        try {
            kept = store_->claimConsole({*m.installId, SecretProof::make(*m.installSecret), now});
            if (SecretProof::matches(kept.secretProof, *m.installSecret) &&
                now - kept.lastSeen >= kSeenEvery) {
                store_->touch({}, {*m.installId}, now);
            }
        } catch (const store::StoreError& e) {
            _unavailable(link, "hello from " + link.address, e);
            return;
        }
        if (!SecretProof::matches(kept.secretProof, *m.installSecret)) {
            log("hello from " + link.address + " refused: wrong install secret");
            _refuse(link, "unauthorized", "Рабочее место зарегистрировано с другим ключом");
            return;
        }
        key = "install:" + *m.installId;
        link.unlimited = config_.unlimitedSupportIds.count(*m.installId) > 0;
    }
    link.deadline.cancel();
    link.role = Link::Role::support;
    if (bus_) {
        consoles_[link.id] = &link;
    }
    link.consoleKey = key;
    // Without an install id a console is only known by its address; by its link it could
    // shed its wrong codes by reconnecting. One host may hold a whole IPv6 /64.
    const std::string block = addressBlock(QHostAddress(QString::fromStdString(link.address)));
    link.limitKey = key.rfind("install:", 0) == 0 ? key : "address:" + block;
    link.addressKey = "from:" + block;
    link.portal = portal;
    link.signedIn = portal.has_value();
    link.accountId =
        portal ? "tarvo:" + portal->nickname : "guest:" + core::hexLower(core::randomBytes(4));
    std::optional<std::int64_t> limit;
    if (!link.unlimited && !link.signedIn) {
        limit = config_.guestSessionSeconds;
    }
    log(link.name() + (link.signedIn ? " signed in" : " connected as a guest") +
        (link.unlimited ? ", unlimited" : ""));
    _send(&link, protocol::SupportReady(link.accountId, config_.maxSessions, link.signedIn, limit));
}

// ---- codes ----------------------------------------------------------------------------

void Broker::_issueCode(Device& d) {
    const std::string previous = d.code;
    _dropCode(d);
    std::string code;
    do {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06u",
                      static_cast<unsigned>(core::randomBelow(1000000)));
        code = digits;
    } while (codes_.count(code) || code == previous);  // a renewed code must differ
    if (!live_) {
        _giveCode(d, code);
        return;
    }
    // In a cluster a code is the device's only once the shared state says no other node's
    // device holds it; until then the device has none.
    live_->claimCode(
        code, d.id, std::chrono::seconds(config_.codeSeconds),
        [this, id = d.id, peer = std::weak_ptr(d.link->peer), code](live::Claim claim) {
            auto it = devices_.find(id);
            Device* now = it == devices_.end() ? nullptr : it->second.get();
            if (!now || !now->link || now->link->peer != peer.lock() || now->link->closing ||
                !now->code.empty()) {
                if (claim == live::Claim::claimed) {
                    live_->releaseCode(code, id);
                }
            } else if (claim == live::Claim::taken) {
                _issueCode(*now);
            } else if (claim == live::Claim::claimed) {
                _giveCode(*now, code);
            } else if (now->sessionId.empty()) {
                _refuse(*now->link, "unavailable", kUnavailableText);
            }
        });
}

void Broker::_giveCode(Device& d, const std::string& code) {
    codes_.emplace(code, d.id);
    d.code = code;
    _send(d.link,
          protocol::DeviceCode(code, clock_.now() + std::chrono::seconds(config_.codeSeconds)));
    _queueRenewal(d);
}

void Broker::_dropCode(Device& d) {
    for (std::string* code : {&d.code, &d.usedCode}) {
        if (!code->empty()) {
            if (live_) {
                live_->releaseCode(*code, d.id);
            }
            codes_.erase(*code);
            code->clear();
        }
    }
    d.codeDue = {};  // its queued renewal, if any, is now stale
}

void Broker::_retireCode(Device& d) {
    d.usedCode = std::exchange(d.code, {});
    d.codeDue = {};
}

void Broker::_queueRenewal(Device& d) {
    // Every code lives equally long, so appending keeps the queue in due order, and one
    // timer for its head serves every device however many are online.
    const core::Duration life = std::chrono::seconds(config_.codeSeconds);
    // For a life of 600 seconds the renewal comes after 595. For 6 seconds the lead shrinks to 3,
    // so the renewal still lies ahead; a fixed lead would leave very short lives none or a
    // negative one.
    const core::Duration renewal = life - std::min(kCodeLead, life / 2);
    d.codeDue = clock_.steadyNow() + renewal;
    renewals_.emplace_back(d.codeDue, d.id);
    // A running timer already serves an earlier entry, so it is left alone.
    if (!renewTimer_.active()) {
        renewTimer_ = clock_.singleShot(renewal, [this] { _renewDueCodes(); });
    }
}

void Broker::_renewDueCodes() {
    const auto now = clock_.steadyNow();
    while (!renewals_.empty() && renewals_.front().first <= now) {
        // A copy, since pop_front destroys the entry.
        const auto [due, id] = renewals_.front();
        renewals_.pop_front();
        auto it = devices_.find(id);
        // A code that was dropped or replaced leaves its entry in the queue. The due time tells
        // them apart: a device that reconnected has two entries, and only the one equal to its
        // codeDue renews the code.
        if (it != devices_.end() && it->second->link && it->second->codeDue == due) {
            _issueCode(*it->second);
        }
    }
    // _issueCode above may have armed the timer for the entry it appended. This replaces it with
    // one for the head, which is due first.
    if (!renewals_.empty()) {
        const auto left = std::chrono::duration_cast<core::Duration>(renewals_.front().first - now);
        renewTimer_ =
            clock_.singleShot(std::max(left, core::Duration(0)), [this] { _renewDueCodes(); });
    }
}

// ---- sessions -------------------------------------------------------------------------

void Broker::_reject(Link& console, const std::string& requestId, const char* reason,
                     std::optional<std::int64_t> retry) {
    log(console.name() + " refused a session: " + reason);
    _send(&console, protocol::SessionRejected(requestId, reason, retry));
}

void Broker::_connect(Link& console, const protocol::SessionConnect& m, bool countedAcross) {
    auto reject = [&](const char* reason, std::optional<std::int64_t> retry = std::nullopt) {
        _reject(console, m.requestId, reason, retry);
    };
    if (m.requestId.size() > kMaxIdBytes) {
        reject("unavailable");
        return;
    }
    if (_liveStateDown(console, console.name() + "'s session")) {
        return;
    }
    if (live_ && !countedAcross) {
        _checkSharedWrongCodes(console, m);
        return;
    }
    const auto now = clock_.steadyNow();
    _forgetOldWrongCodes(now);
    // Install ids cost nothing to make up, so the console's own count alone would let
    // one machine guess on under ever new ids: its address has a wider count of its own.
    auto& mine = wrongCodes_[console.limitKey];
    auto& here = wrongCodes_[console.addressKey];
    std::optional<std::int64_t> retry;
    for (auto [wrong, limit] :
         {std::pair{&mine, kWrongCodeLimit}, {&here, kWrongCodesPerAddress}}) {
        while (!wrong->empty() && now - wrong->front() >= kWrongCodeWindow) {
            wrong->pop_front();
        }
        if (wrong->size() >= limit) {
            const auto left = wrong->front() + kWrongCodeWindow - now;
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
            retry = std::max({retry.value_or(1), std::int64_t(1), std::int64_t(seconds)});
        }
    }
    if (retry) {
        reject("rate_limited", retry);
        return;
    }
    auto code = codes_.find(m.code);
    if (code == codes_.end() && bus_ && !console.remote) {
        _connectElsewhere(console, m);
        return;
    }
    if (code == codes_.end()) {
        _countWrongCode(console);
        reject("invalid_code");
        return;
    }
    if (mine.empty()) {
        wrongCodes_.erase(console.limitKey);
    }
    if (here.empty()) {
        wrongCodes_.erase(console.addressKey);
    }
    if (!live_) {
        _connectTo(console, m, *devices_.at(code->second));
        return;
    }
    _confirmThenConnect(console, m, code->second);
}

void Broker::_confirmThenConnect(Link& console, const protocol::SessionConnect& m,
                                 const std::string& deviceId) {
    // Checked again in the shared state: a failover may have lost the claim, and another
    // node's device may hold the code since.
    live_->confirmCode(
        m.code, deviceId, std::chrono::seconds(config_.codeSeconds),
        [this, peer = std::weak_ptr(console.peer), m, deviceId](live::Claim claim) {
            const auto held = peer.lock();
            auto c = held ? links_.find(held.get()) : links_.end();
            if (c == links_.end() || c->second->closing) {
                return;
            }
            Link& asking = *c->second;
            auto d = devices_.find(deviceId);
            if (claim == live::Claim::unavailable) {
                log(asking.name() +
                    "'s session refused: the cluster's live state cannot be reached");
                _refuse(asking, "unavailable", kUnavailableText);
            } else if (claim == live::Claim::taken || d == devices_.end() ||
                       d->second->code != m.code || !d->second->link) {
                _reject(asking, m.requestId, "invalid_code");
            } else {
                _connectTo(asking, m, *d->second);
            }
        });
}

void Broker::_connectTo(Link& console, const protocol::SessionConnect& m, Device& d) {
    auto reject = [&](const char* reason) { _reject(console, m.requestId, reason); };
    if (!d.sessionId.empty()) {
        const Session& busy = *sessions_.at(d.sessionId);
        reject(busy.consoleKey == console.consoleKey ? "already_connected" : "device_busy");
        return;
    }
    // Counted per install, so a second link of the same console does not double its share.
    const auto open = std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
        return entry.second->consoleKey == console.consoleKey;
    });
    if (open >= config_.maxSessions) {
        reject("session_limit");
        return;
    }
    Session* opened = nullptr;
    try {
        opened = &_newSession(&console, d, m.requestId, std::nullopt);
    } catch (const store::StoreError& e) {
        log("session record not stored: " + std::string(e.what()));
        reject("unavailable");
        return;
    }
    Session& s = *opened;
    // A code lets one session in; the device gets a fresh one when the session is over.
    _retireCode(d);
    log("session " + brief(s.id) + " started: " + console.name() + " to " + d.link->name() +
        (s.portal ? ", portal" : "") + (s.expiresAt ? "" : ", no time limit"));
    _sendSessionStarted(s);
    std::optional<Json> consent;
    if (s.portal) {
        const auto offer =
            protocol::ConsentOffer::sign(d.secret, {d.id, s.id, s.accountId}, s.portal->userId,
                                         kPortalScope, unixMillis(clock_.now()));
        consent = offer.toJson();
    }
    _send(d.link, protocol::SessionIncoming({
                      .sessionId = s.id,
                      .accountId = s.accountId,
                      .signedIn = s.signedIn,
                      .approvalRequired = s.portal.has_value(),
                      .tarvoSession = s.portal.has_value(),
                      .tarvoByCode = s.portal ? std::optional<bool>(true) : std::nullopt,
                      .tarvoConsent = consent,
                      .expiresAt = s.expiresAt,
                      .iceServers = s.iceServers,
                  }));
}

void Broker::_countWrongCode(Link& console) {
    const auto now = clock_.steadyNow();
    wrongCodes_[console.limitKey].push_back(now);
    wrongCodes_[console.addressKey].push_back(now);
    if (live_) {
        for (const auto& key : {console.limitKey, console.addressKey}) {
            live_->add("wrong:" + key, std::chrono::ceil<std::chrono::seconds>(kWrongCodeWindow),
                       [](std::optional<live::Count>) {});
        }
    }
}

void Broker::_checkSharedWrongCodes(Link& console, const protocol::SessionConnect& m) {
    // Guesses made at other nodes count too; the counts are the cluster's, by window.
    live_->peek(
        {"wrong:" + console.limitKey, "wrong:" + console.addressKey},
        [this, peer = std::weak_ptr(console.peer),
         m](std::optional<std::vector<live::Count>> counts) {
            Link* c = _linkOf(peer);
            if (!c) {
                return;
            }
            if (!counts) {
                _liveStateDown(*c, c->name() + "'s session");
                return;
            }
            std::optional<std::int64_t> retry;
            const std::pair<live::Count, std::size_t> limits[] = {
                {(*counts)[0], kWrongCodeLimit}, {(*counts)[1], kWrongCodesPerAddress}};
            for (const auto& [count, limit] : limits) {
                if (count.count >= static_cast<std::int64_t>(limit)) {
                    retry = std::max({retry.value_or(1), std::int64_t(1), count.secondsLeft});
                }
            }
            if (retry) {
                _reject(*c, m.requestId, "rate_limited", retry);
            } else {
                _connect(*c, m, true);
            }
        });
}

Broker::Link* Broker::_linkOf(const std::weak_ptr<net::PeerLink>& peer) {
    const auto held = peer.lock();
    auto it = held ? links_.find(held.get()) : links_.end();
    return it == links_.end() || it->second->closing ? nullptr : it->second.get();
}

// ---- consoles across nodes ------------------------------------------------------------

void Broker::_connectElsewhere(Link& console, const protocol::SessionConnect& m) {
    // Which device holds the code, then where it is online; the session itself is that
    // node's, and this node only carries the console's side of it.
    live_->holderOf(m.code, [this, peer = std::weak_ptr(console.peer), m](
                                std::optional<std::string> deviceId, bool available) {
        Link* c = _linkOf(peer);
        if (!c) {
            return;
        }
        if (!available) {
            _liveStateDown(*c, c->name() + "'s session");
            return;
        }
        if (!deviceId) {
            _countWrongCode(*c);
            _reject(*c, m.requestId, "invalid_code");
            return;
        }
        live_->nodeOf(*deviceId, [this, peer, m](std::optional<std::string> node, bool up) {
            Link* asking = _linkOf(peer);
            if (!asking) {
                return;
            }
            if (!up) {
                _liveStateDown(*asking, asking->name() + "'s session");
            } else if (!node || *node == config_.node) {
                _reject(*asking, m.requestId, "invalid_code");  // gone since it got the code
            } else {
                if (asking->nodes.insert(*node).second) {
                    Json identity = {
                        {"accountId", asking->accountId}, {"consoleKey", asking->consoleKey},
                        {"limitKey", asking->limitKey},   {"addressKey", asking->addressKey},
                        {"signedIn", asking->signedIn},   {"unlimited", asking->unlimited}};
                    if (asking->portal) {
                        identity["portal"] = {{"nickname", asking->portal->nickname},
                                              {"userId", asking->portal->userId}};
                    }
                    bus_->open(*node, asking->id, asking->address, identity);
                }
                log(asking->name() + " asks node " + *node + " for its device");
                bus_->send(*node, asking->id, m.toJson().dump());
            }
        });
    });
}

bool Broker::_servedElsewhere(Link& link, const Json& json, const std::string& text) {
    if (remote_.empty() || link.role != Link::Role::support) {
        return false;
    }
    const auto r = remote_.find(json.value("sessionId", std::string()));
    if (r == remote_.end() || r->second.second != &link) {
        return false;
    }
    bus_->send(r->second.first, link.id, text);
    return true;
}

void Broker::_remoteConsole(std::shared_ptr<net::PeerLink> peer, const Json& identity) {
    net::PeerLink* key = peer.get();
    linkOpened(std::move(peer));
    auto it = links_.find(key);
    if (it == links_.end() || it->second->closing) {
        return;
    }
    // Greeted at its own node already: it comes with who it is.
    Link& l = *it->second;
    l.deadline.cancel();
    l.role = Link::Role::support;
    l.remote = true;
    l.accountId = identity.value("accountId", std::string());
    l.consoleKey = identity.value("consoleKey", std::string());
    l.limitKey = identity.value("limitKey", std::string());
    l.addressKey = identity.value("addressKey", std::string());
    l.signedIn = identity.value("signedIn", false);
    l.unlimited = identity.value("unlimited", false);
    if (const auto p = identity.find("portal"); p != identity.end() && p->is_object()) {
        l.portal =
            PortalAccount{p->value("nickname", std::string()), p->value("userId", std::int64_t{0})};
    }
    log(l.name() + " joined from another node");
}

void Broker::_fromNode(const std::string& node, std::uint64_t linkId, const std::string& text) {
    auto it = consoles_.find(linkId);
    if (it == consoles_.end()) {
        return;
    }
    Link& console = *it->second;
    const Json m = Json::parse(text, nullptr, false);
    const std::string type = m.is_object() ? m.value("type", std::string()) : std::string();
    const std::string sessionId = m.is_object() ? m.value("sessionId", std::string()) : "";
    if (type == protocol::SessionStarted::kType) {
        remote_[sessionId] = {node, &console};
    } else if (type == protocol::SessionEnded::kType) {
        remote_.erase(sessionId);
    }
    _deliver(console, text);
}

void Broker::_nodeShut(const std::string& node, std::uint64_t linkId) {
    auto it = consoles_.find(linkId);
    if (it == consoles_.end()) {
        return;
    }
    it->second->nodes.erase(node);
    _endRemote(node, it->second);
}

void Broker::_forgetOldWrongCodes(core::SteadyTime now) {
    // Consoles that never come back would otherwise keep their entries for good; sweeping
    // each time the table has doubled keeps the cost per attempt constant.
    if (wrongCodes_.size() < wrongCodesSweepAt_) {
        return;
    }
    std::erase_if(wrongCodes_, [&](const auto& entry) {
        // The last entry is the newest: once it has left the window, so have all the others.
        return entry.second.empty() || now - entry.second.back() >= kWrongCodeWindow;
    });
    // With 1500 entries left the next sweep comes at 3000; with 100 left it comes at 1024.
    wrongCodesSweepAt_ = std::max<std::size_t>(1024, 2 * wrongCodes_.size());
}

Broker::Session& Broker::_newSession(Link* console, Device& d, std::string requestId,
                                     std::optional<std::string> resumes) {
    // Builds the session and ties it to its device and both links. The store call comes first
    // because it may throw, and until then nothing else has changed. The caller sends the
    // messages, since a first start and a resumption announce it differently.
    auto owned = std::make_unique<Session>();
    Session& s = *owned;
    s.id = core::uuidV4();
    // Its record is kept before anyone hears of the session, so its ratings have a place.
    store_->addSession(
        {s.id, d.id, console ? console->consoleKey : std::string(), clock_.now(), {}, {}},
        console && console->signedIn ? std::optional(console->accountId) : std::nullopt);
    s.requestId = std::move(requestId);
    s.deviceId = d.id;
    s.device = d.link;
    s.console = console;
    s.resumes = std::move(resumes);
    if (console) {
        // Copied from the link, so the session still knows its console while the link is closing.
        s.accountId = console->accountId;
        s.consoleKey = console->consoleKey;
        s.signedIn = console->signedIn;
        s.portal = console->portal;
        s.unlimited = console->unlimited;
        console->sessions.insert(s.id);
    }
    // Either end on its allowlist lifts the limit, and so does a signed-in console.
    const bool unlimited = s.unlimited || config_.unlimitedDeviceIds.count(d.id) > 0;
    if (!s.signedIn && !unlimited) {
        s.expiresAt = clock_.now() + std::chrono::seconds(config_.guestSessionSeconds);
    }
    // The session is now named in the device and in the sets of both links; _finish has to remove
    // it from each.
    d.sessionId = s.id;
    if (d.link) {
        d.link->sessions.insert(s.id);
    }
    // Comes after expiresAt is set, because the life of the relay credentials depends on it.
    s.iceServers = _iceServers(s);
    sessions_.emplace(s.id, std::move(owned));
    _armTimers(s);
    return s;
}

std::vector<protocol::IceServer> Broker::_iceServers(const Session& s) {
    std::vector<protocol::IceServer> servers;
    if (!config_.stunUrls.empty()) {
        servers.push_back({config_.stunUrls, std::nullopt, std::nullopt});
    }
    if (config_.turn) {
        // Credentials outlive the session's limit: a running relay allocation cannot be
        // given new ones, so they must not run out under it.
        auto expiry = clock_.now() + std::chrono::seconds(config_.turn->ttlSeconds);
        // With a ttl of 3600 seconds and a session that ends in 3 hours, the credentials last 3
        // hours and 1 minute. If it ends in 30 minutes, the hour stands.
        if (s.expiresAt && *s.expiresAt + 1min > expiry) {
            expiry = *s.expiresAt + 1min;
        }
        const auto c = turnCredentials(config_.turn->secret, s.id, unixSeconds(expiry));
        servers.push_back({config_.turn->urls, c.username, c.credential});
    }
    return servers;
}

// May be called again whenever expiresAt changes: the old timers are cancelled first. An end
// already past gives a delay of zero, so the session ends when that timer fires.
void Broker::_armTimers(Session& s) {
    const std::string id = s.id;
    s.endTimer.cancel();
    if (s.expiresAt) {
        const auto left = std::chrono::duration_cast<core::Duration>(*s.expiresAt - clock_.now());
        s.endTimer =
            clock_.singleShot(std::max(left, core::Duration(0)), [this, id] { _timeUp(id); });
    }
    s.turnTimer.cancel();
    if (config_.turn) {
        // Fresh credentials at three quarters of their life, unless the session ends first.
        const auto refresh = std::chrono::seconds(config_.turn->ttlSeconds * 3 / 4);
        // A ttl of 3600 seconds gives a refresh after 2700. A session that ends before that needs
        // none.
        if (!s.expiresAt || clock_.now() + refresh < *s.expiresAt) {
            s.turnTimer = clock_.singleShot(refresh, [this, id] { _refreshTurn(id); });
        }
    }
}

void Broker::_refreshTurn(const std::string& sessionId) {
    auto it = sessions_.find(sessionId);
    if (it != sessions_.end()) {
        // Sending the unchanged limit again is what makes new credentials, delivers them and arms
        // the next refresh.
        sendLimit(sessionId, it->second->expiresAt);
    }
}

void Broker::_timeUp(const std::string& sessionId) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) {
        return;
    }
    Session& s = *it->second;
    // A console waiting out a restart was already told that its session ended for a reboot, so it
    // now hears that the resumption failed instead of a second end.
    const bool waiting =
        s.phase == Session::Phase::awaitingDevice || (s.phase == Session::Phase::resuming);
    if (waiting) {
        _send(s.console, protocol::SessionResumeFailed(_consoleSessionId(s), "time_limit"));
        _finish(s, "time_limit", End::deviceOnly);
    } else {
        _finish(s, "time_limit", End::both);
    }
}

void Broker::_resumeTimeout(const std::string& sessionId) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) {
        return;
    }
    Session& s = *it->second;
    if (s.phase == Session::Phase::rebooting) {
        // The restart never happened; the session simply goes on.
        s.phase = Session::Phase::live;
        return;
    }
    // Reached while the device is still away or its user has not answered. In the first case the
    // device has no link, so _finish sends nothing.
    _send(s.console, protocol::SessionResumeFailed(_consoleSessionId(s), "timeout"));
    _finish(s, "revoked", End::deviceOnly);
}

std::string Broker::_consoleSessionId(const Session& s) const {
    // Until the resumed session starts, the console knows it by its old id.
    return s.phase == Session::Phase::resuming && s.resumes ? *s.resumes : s.id;
}

void Broker::_sendSessionStarted(Session& s) {
    const Device& d = *devices_.at(s.deviceId);
    _send(s.console, protocol::SessionStarted(s.requestId, s.id, d.id, d.name, d.platform,
                                              s.iceServers, s.expiresAt, s.resumes, d.os));
}

void Broker::_finish(Session& s, const std::string& by, End tell) {
    const std::string id = s.id;
    if (tell != End::consoleOnly) {
        _send(s.device, protocol::SessionEnded(id, by));
    }
    if (tell != End::deviceOnly) {
        _send(s.console, protocol::SessionEnded(_consoleSessionId(s), by));
    }
    if (s.device) {
        s.device->sessions.erase(id);
    }
    if (s.console) {
        s.console->sessions.erase(id);
    }
    if (auto d = devices_.find(s.deviceId); d != devices_.end() && d->second->sessionId == id) {
        d->second->sessionId.clear();
        // Its next session needs a code with its full time; a device being shut out or a
        // broker going down gets none.
        if (d->second->link && by != "banned" && by != "shutdown") {
            _issueCode(*d->second);
        }
    }
    if (unsavedFigures_.count(id)) {
        std::vector<store::FiguresUpdate> updates;
        addFigures(updates, id, s.figures);
        try {
            store_->saveFigures(updates);
        } catch (const store::StoreError& e) {
            log("figures of session " + brief(id) + " not stored: " + e.what());
        }
        unsavedFigures_.erase(id);
    }
    log("session " + brief(id) + " ended: " + by);
    const std::string deviceId = s.deviceId;
    sessions_.erase(id);
    _forgetIdle(deviceId);
    if (draining_) {
        _drainIdle();
    }
}

void Broker::_forgetIdle(const std::string& deviceId) {
    auto it = devices_.find(deviceId);
    if (it != devices_.end() && !it->second->link && it->second->sessionId.empty()) {
        devices_.erase(it);
    }
}

// Gives the session only to one of its two ends. An unknown id and someone else's session both
// give null, so callers need no further check of membership.
Broker::Session* Broker::_sessionOf(Link& link, const std::string& sessionId) {
    auto it = sessions_.find(sessionId);
    if (it != sessions_.end()) {
        Session& s = *it->second;
        return (s.device == &link || s.console == &link) ? &s : nullptr;
    }
    // A console still waiting for a restarted device knows its session by the old id.
    for (const auto& id : link.sessions) {
        auto s = sessions_.find(id);
        if (s != sessions_.end() && s->second->console == &link &&
            _consoleSessionId(*s->second) == sessionId) {
            return s->second.get();
        }
    }
    return nullptr;
}

void Broker::_signal(Link& link, const protocol::SignalMessage& m, const std::string& text) {
    Session* s = _sessionOf(link, m.sessionId);
    if (!s) {
        return;  // not the sender's session: never let it reach anybody else
    }
    if (s->phase == Session::Phase::resuming && &link == s->device) {
        // The device's first signal means its user allowed the resumed session.
        s->phase = Session::Phase::live;
        s->resumeTimer.cancel();
        log("session " + brief(s->id) + " resumed " + brief(*s->resumes));
        _sendSessionStarted(*s);
    } else if (&link == s->device && !s->allowed && s->phase == Session::Phase::live) {
        s->allowed = true;
        // A guest's time is counted from its user's yes, not from the connect request.
        const bool guest = !s->signedIn && s->expiresAt;
        const auto expiresAt = clock_.now() + std::chrono::seconds(config_.guestSessionSeconds);
        if (guest && *s->expiresAt != expiresAt) {
            sendLimit(s->id, expiresAt);
        }
    }
    Link* to = &link == s->device ? s->console : s->device;
    if (to && s->phase != Session::Phase::resuming) {
        _deliver(*to, text);
    }
}

void Broker::_waiting(Link& link, const protocol::SessionWaiting& m) {
    Session* s = _sessionOf(link, m.sessionId);
    if (!s || &link != s->device || s->allowed) {
        return;
    }
    // Never more than the device's own prompt may take.
    const std::int64_t left = std::min<std::int64_t>(m.secondsLeft, kApprovalSeconds);
    _send(s->console, protocol::SessionWaiting(_consoleSessionId(*s), left));
}

void Broker::_end(Link& link, const protocol::SessionEnd& m) {
    Session* s = _sessionOf(link, m.sessionId);
    if (!s) {
        return;
    }
    const bool fromDevice = &link == s->device;
    // The device names why it ends (its user refused or let the prompt run out, or its
    // desktop hands no screen over); any other reason it sends is its own.
    const bool asked =
        m.reason == "declined" ||
        (fromDevice && (m.reason == "unanswered" || m.reason == "screen_unavailable"));
    const std::string by = asked ? *m.reason : fromDevice ? "device" : "support";
    _finish(*s, by, fromDevice ? End::consoleOnly : End::deviceOnly);
}

void Broker::_reboot(Link& link, const std::string& sessionId) {
    Session* s = _sessionOf(link, sessionId);
    // Only the device may announce a restart, and only from a live session, so a repeated
    // announcement does not extend the window.
    if (!s || s->device != &link || s->phase != Session::Phase::live) {
        return;
    }
    s->phase = Session::Phase::rebooting;
    s->resumeUntil = clock_.now() + kResumeWindow;
    const std::string id = s->id;
    s->resumeTimer = clock_.singleShot(kResumeWindow, [this, id] { _resumeTimeout(id); });
    log("session " + brief(id) + ": device restarting");
    _send(s->device, protocol::SessionRebooting(id, s->resumeUntil));
    _send(s->console, protocol::SessionRebooting(id, s->resumeUntil));
}

void Broker::_rebootCancel(Link& link, const std::string& sessionId) {
    Session* s = _sessionOf(link, sessionId);
    // Works only until the device's link goes; from then on the session waits for a new
    // registration instead.
    if (!s || s->device != &link || s->phase != Session::Phase::rebooting) {
        return;
    }
    s->phase = Session::Phase::live;
    s->resumeTimer.cancel();
    log("session " + brief(s->id) + ": restart withdrawn");
}

void Broker::_resume(Device& d, Session& old) {
    // The device is back: offer it the session again under a new id.
    Link* console = old.console;
    // These are copied first because the erase below destroys the old session. It is removed
    // without _finish, so no end is announced: the console has already been told of the reboot.
    const std::string oldId = old.id;
    const auto resumeUntil = old.resumeUntil;
    const auto expiresAt = old.expiresAt;
    const std::string requestId = old.requestId;
    old.console = nullptr;  // the console's place passes to the new session
    if (console) {
        console->sessions.erase(oldId);
    }
    d.sessionId.clear();
    sessions_.erase(oldId);
    if (!console) {
        return;
    }
    Session* offered = nullptr;
    try {
        offered = &_newSession(console, d, requestId, oldId);
    } catch (const store::StoreError& e) {
        log("session record not stored: " + std::string(e.what()));
        // The console is told by the old id, the only one it knows.
        _send(console, protocol::SessionResumeFailed(oldId, "timeout"));
        return;
    }
    Session& s = *offered;
    // _newSession made a live session with a full guest limit. Both are replaced, so a restart
    // gains no extra time: with 20 minutes left at the announcement and 5 spent restarting, 15
    // remain. Servers and timers depend on the end, so they are made again after it.
    s.phase = Session::Phase::resuming;
    s.resumeUntil = resumeUntil;
    s.expiresAt = expiresAt;
    s.iceServers = _iceServers(s);
    _armTimers(s);
    const std::string id = s.id;
    // What is left of the window opened by the announcement, not a new one. The console hears
    // nothing yet; it gets its start with the device's first signal.
    const auto left = std::max(
        core::Duration(0), std::chrono::duration_cast<core::Duration>(resumeUntil - clock_.now()));
    s.resumeTimer = clock_.singleShot(left, [this, id] { _resumeTimeout(id); });
    log("session " + brief(oldId) + ": device back, offering " + brief(id));
    _send(d.link, protocol::SessionIncoming({
                      .sessionId = id,
                      .accountId = s.accountId,
                      .signedIn = s.signedIn,
                      .approvalRequired = s.portal.has_value(),
                      .tarvoSession = s.portal.has_value(),
                      .expiresAt = s.expiresAt,
                      .iceServers = s.iceServers,
                      .resumes = oldId,
                  }));
}

void Broker::_deviceLinkGone(Link& link) {
    auto it = devices_.find(link.deviceId);
    if (it == devices_.end() || it->second->link != &link) {
        return;
    }
    Device& d = *it->second;
    d.link = nullptr;
    _dropCode(d);
    if (live_) {
        live_->dropPresence(d.id);
    }
    const std::set<std::string> ids = link.sessions;
    for (const auto& id : ids) {
        auto s = sessions_.find(id);
        if (s == sessions_.end()) {
            continue;
        }
        Session& session = *s->second;
        session.device = nullptr;
        link.sessions.erase(id);
        if (session.phase == Session::Phase::rebooting) {
            session.phase = Session::Phase::awaitingDevice;
            log("session " + brief(id) + ": device gone for its restart");
            _send(session.console, protocol::SessionEnded(id, "reboot"));
        } else if (session.phase == Session::Phase::resuming) {
            // Gone again before its user allowed the resumption: give up on it.
            _send(session.console,
                  protocol::SessionResumeFailed(_consoleSessionId(session), "timeout"));
            _finish(session, "disconnect", End::deviceOnly);
        } else {
            _finish(session, "disconnect", End::consoleOnly);
        }
    }
    _forgetIdle(link.deviceId);
}

// Unlike a restarting device, a console is not waited for: its sessions end in whatever phase they
// are.
void Broker::_consoleLinkGone(Link& link) {
    const std::set<std::string> ids = link.sessions;
    for (const auto& id : ids) {
        if (auto s = sessions_.find(id); s != sessions_.end()) {
            s->second->console = nullptr;
            _finish(*s->second, "disconnect", End::deviceOnly);
        }
    }
}

// ---- statistics, ratings, device list --------------------------------------------------

std::optional<store::Side> Broker::_sideOf(const Link& link, const std::string& deviceId,
                                           const std::string& consoleKey) const {
    // Compares ids and keys, not link pointers, so it also works on stored records and for an end
    // that has reconnected since.
    if (link.role == Link::Role::device && deviceId == link.deviceId) {
        return store::Side::device;
    }
    if (link.role == Link::Role::support && consoleKey == link.consoleKey) {
        return store::Side::support;
    }
    return std::nullopt;
}

void Broker::_stats(Link& link, const protocol::SessionStats& m) {
    protocol::SessionStatsFields trimmed = m;
    if (trimmed.path) {
        trimmed.path = firstChars(*trimmed.path, kMaxPathChars);
    }
    // Rebuilt from the decoded fields, so what is stored has the shortened path.
    const Json figures = protocol::SessionStats(std::move(trimmed)).body();
    if (auto it = sessions_.find(m.sessionId); it != sessions_.end()) {
        Session& s = *it->second;
        const auto side = _sideOf(link, s.deviceId, s.consoleKey);
        if (!side) {
            return;
        }
        (*side == store::Side::device ? s.figures.device : s.figures.support) = figures;
        // Later figures of the same side replace earlier ones, so one write covers several
        // reports.
        unsavedFigures_.insert(s.id);
        // A running timer is not restarted: steady reports would otherwise push the write back for
        // ever.
        if (!figuresTimer_.active()) {
            figuresTimer_ = clock_.singleShot(kFiguresEvery, [this] { _flushFigures(); });
        }
        return;
    }
    // Figures that come after the end are rare: written at once.
    try {
        const auto record = store_->session(m.sessionId);
        // Figures for an unknown session, or from a link that was not one of its ends, are
        // ignored.
        if (const auto side =
                record ? _sideOf(link, record->deviceId, record->consoleKey) : std::nullopt) {
            store_->saveFigures({{m.sessionId, *side, figures}});
        }
    } catch (const store::StoreError& e) {
        log("figures of session " + brief(m.sessionId) + " not stored: " + e.what());
    }
}

void Broker::_flushFigures() {
    std::vector<store::FiguresUpdate> updates;
    for (const auto& id : unsavedFigures_) {
        if (auto it = sessions_.find(id); it != sessions_.end()) {
            addFigures(updates, id, it->second->figures);
        }
    }
    try {
        store_->saveFigures(updates);
        // Cleared only after a successful write. After a failure the ids stay, and the next try
        // sends whatever figures are then the latest.
        unsavedFigures_.clear();
    } catch (const store::StoreError& e) {
        log("session figures not stored, trying again later: " + std::string(e.what()));
        figuresTimer_ = clock_.singleShot(kFiguresEvery, [this] { _flushFigures(); });
    }
}

void Broker::_rating(Link& link, const protocol::SessionRating& m) {
    auto unavailable = [&](const store::StoreError& e) {
        log("rating of session " + brief(m.sessionId) + " not stored: " + e.what());
        _send(&link,
              protocol::ErrorMessage("unavailable", "Оценка не сохранена, попробуйте позже"));
    };
    std::optional<store::SessionRecord> record;
    try {
        record = store_->session(m.sessionId);
    } catch (const store::StoreError& e) {
        unavailable(e);
        return;
    }
    // An unknown session and one the sender had no part in get the same answer, so it does not
    // reveal which ids exist.
    const auto side = record ? _sideOf(link, record->deviceId, record->consoleKey) : std::nullopt;
    if (!side) {
        _send(&link, protocol::ErrorMessage("unknown_session", "Сеанс не найден"));
        return;
    }
    auto alreadyRated = [&] {
        _send(&link, protocol::ErrorMessage("already_rated", "Оценка уже сохранена"));
    };
    // Each side rates once, and one side's rating does not block the other's.
    if (*side == store::Side::device ? record->ratings.device : record->ratings.support) {
        alreadyRated();
        return;
    }
    if (m.stars < 1 || m.stars > 5) {
        _send(&link, protocol::ErrorMessage("unavailable", "Оценка от 1 до 5"));
        return;
    }
    try {
        // Stored before it is confirmed; another link of the same end may have been first.
        if (!store_->saveRating(m.sessionId, *side, m.stars)) {
            alreadyRated();
            return;
        }
    } catch (const store::StoreError& e) {
        unavailable(e);
        return;
    }
    log(link.name() + " rated session " + brief(m.sessionId) + ": " + std::to_string(m.stars));
    _send(&link, protocol::SessionRatingSaved(m.sessionId));
}

void Broker::_devices(Link& link) {
    if (!link.signedIn) {
        _send(&link, protocol::ErrorMessage("sign_in_required", "Войдите в учётную запись"));
        return;
    }
    std::vector<store::DeviceRecord> known;
    try {
        known = store_->devicesOf(link.accountId);
    } catch (const store::StoreError& e) {
        log("device list not read: " + std::string(e.what()));
        _send(&link, protocol::ErrorMessage("unavailable", "Список устройств недоступен"));
        return;
    }
    std::vector<protocol::DeviceEntry> entries;
    for (const auto& d : known) {
        const auto online = devices_.find(d.id);
        entries.push_back({d.id, d.name, d.platform,
                           online != devices_.end() && online->second->link != nullptr,
                           d.lastSessionAt, d.os});
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    _send(&link, protocol::DevicesMessage(std::move(entries)));
}

// ---- what outlives the process --------------------------------------------------------

bool Broker::_mayAddDevice(Link& link) {
    const std::size_t kept = store_->deviceCount();
    if (kept >= static_cast<std::size_t>(config_.maxDevices)) {
        if (!atDeviceCap_) {
            atDeviceCap_ = true;
            log("new device ids refused: " + std::to_string(kept) + " are kept, the most allowed");
        }
        _refuse(link, "unavailable", kUnavailableText);
        return false;
    }
    atDeviceCap_ = false;
    const std::string block = addressBlock(QHostAddress(QString::fromStdString(link.address)));
    if (!newIds_.take(block, clock_.steadyNow())) {
        _refuse(link, "unavailable", kUnavailableText);
        return false;
    }
    return true;
}

void Broker::_unavailable(Link& link, const std::string& what, const store::StoreError& e) {
    log(what + " refused: the store failed: " + e.what());
    _refuse(link, "unavailable", kUnavailableText);
}

bool Broker::_liveStateDown(Link& link, const std::string& what) {
    if (!live_ || live_->available()) {
        return false;
    }
    // Refused and closed, so the client's own backoff tries again, maybe at another node.
    log(what + " refused: the cluster's live state cannot be reached");
    _refuse(link, "unavailable", kUnavailableText);
    return true;
}

void Broker::_holdPresence() {
    std::vector<std::string> online;
    for (const auto& [id, d] : devices_) {
        if (d->link) {
            online.push_back(id);
        }
    }
    live_->holdPresence(online);
    // A node that stopped renewing its lease is gone, and with it the sessions this node's
    // consoles had there.
    std::set<std::string> nodes;
    for (const auto& [id, at] : remote_) {
        nodes.insert(at.first);
    }
    for (const auto& node : nodes) {
        live_->alive(node, [this, node](std::optional<bool> up) {
            if (up == false) {
                log("node " + node + " is gone");
                _endRemote(node, nullptr);
            }
        });
    }
}

void Broker::_endRemote(const std::string& node, const Link* only) {
    // They end as they would with the device's link.
    std::vector<std::pair<std::string, Link*>> ended;
    for (const auto& [id, at] : remote_) {
        if (at.first == node && (!only || at.second == only)) {
            ended.emplace_back(id, at.second);
        }
    }
    for (const auto& [id, console] : ended) {
        remote_.erase(id);
        console->nodes.erase(node);
        _send(console, protocol::SessionEnded(id, "disconnect"));
    }
}

void Broker::_sweep() {
    const auto now = clock_.now();
    std::vector<std::string> devices;
    std::vector<std::string> consoles;
    for (const auto& [id, d] : devices_) {
        if (d->link) {
            devices.push_back(id);
        }
    }
    for (const auto& [peer, link] : links_) {
        if (link->role == Link::Role::support && link->consoleKey.rfind("install:", 0) == 0) {
            consoles.push_back(link->consoleKey.substr(8));
        }
    }
    try {
        store_->touch(devices, consoles, now);
        const auto gone = store_->forgetUnseen(now - std::chrono::days(config_.expireUnseenDays));
        if (gone) {
            log("forgot " + std::to_string(gone) + " devices and consoles not seen for " +
                std::to_string(config_.expireUnseenDays) + " days");
        }
        if (const auto unused = store_->forgetUnused(now - kUnusedIdLife)) {
            log("forgot " + std::to_string(unused) + " device ids unused for a day");
        }
    } catch (const store::StoreError& e) {
        log("unseen devices and consoles not forgotten: " + std::string(e.what()));
    }
    newIds_.forgetRefilled(clock_.steadyNow());
    sweepTimer_ = clock_.singleShot(kSeenEvery, [this] { _sweep(); });
}

// ---- operator controls ----------------------------------------------------------------

void Broker::banDevice(const std::string& deviceId) {
    // Set in memory first, so the ban holds for this run even if the store fails.
    bannedDevices_.insert(deviceId);
    log("device " + brief(deviceId) + " banned");
    try {
        store_->banDevice(deviceId);
    } catch (const store::StoreError& e) {
        log("ban of device " + brief(deviceId) + " holds until a restart only: " + e.what());
    }
    auto it = devices_.find(deviceId);
    if (it == devices_.end()) {
        return;
    }
    if (auto s = sessions_.find(it->second->sessionId); s != sessions_.end()) {
        _finish(*s->second, "banned", End::both);  // may forget an offline device
    }
    // Looked up again, because the iterator may no longer be valid after _finish.
    it = devices_.find(deviceId);
    if (it != devices_.end() && it->second->link) {
        // The link stays open, but without a code no console can reach the device, and the cleared
        // due time makes its queued renewal stale.
        _dropCode(*it->second);
        _send(it->second->link, *protocol::DeviceBlocked::instance());
    }
}

void Broker::banAddress(const QHostAddress& address) {
    const std::string text = AddressBans::blockOf(address);
    bannedAddresses_.add(text);
    log("address " + text + " banned");
    try {
        store_->banAddress(text);
    } catch (const store::StoreError& e) {
        log("ban of address " + text + " holds until a restart only: " + e.what());
    }
    std::vector<Link*> hit;
    for (auto& [peer, link] : links_) {
        if (bannedAddresses_.covers(QHostAddress(QString::fromStdString(link->address)))) {
            hit.push_back(link.get());
        }
    }
    for (Link* link : hit) {
        const std::set<std::string> ids = link->sessions;
        for (const auto& id : ids) {
            if (auto s = sessions_.find(id); s != sessions_.end()) {
                _finish(*s->second, "banned", End::both);
            }
        }
        _refuse(*link, "banned", "Доступ с этого адреса закрыт администратором");
    }
}

bool Broker::endSession(const std::string& sessionId, const std::string& by) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) {
        return false;
    }
    _finish(*it->second, by, End::both);
    return true;
}

// Sets a new end, or none for an empty value, and tells both ends. An end already past finishes
// the session as soon as the timer fires. _refreshTurn also comes through here, with the end
// unchanged.
bool Broker::sendLimit(const std::string& sessionId, std::optional<core::WallTime> expiresAt) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) {
        return false;
    }
    Session& s = *it->second;
    s.expiresAt = expiresAt;
    // Stays empty without a relay configured, so the message then carries the limit alone.
    std::optional<std::vector<protocol::IceServer>> servers;
    if (config_.turn) {
        s.iceServers = _iceServers(s);
        servers = s.iceServers;
    }
    _armTimers(s);
    log("session " + brief(sessionId) + ": new limit");
    const protocol::SessionLimit limit(s.id, s.expiresAt, servers);
    _send(s.device, limit);
    // A console waiting for the resumption does not know the new id yet; it gets the new end and
    // servers with SessionStarted.
    if (s.phase != Session::Phase::resuming) {
        _send(s.console, limit);
    }
    return true;
}

void Broker::shutdown() {
    if (shuttingDown_) {
        return;
    }
    // Set before the server closes, so links that still arrive are cut in linkOpened.
    shuttingDown_ = true;
    log("shutting down");
    net_->close();
    // The ids are copied because _finish erases from sessions_.
    std::vector<std::string> ids;
    for (const auto& [id, s] : sessions_) {
        ids.push_back(id);
    }
    for (const auto& id : ids) {
        if (auto it = sessions_.find(id); it != sessions_.end()) {
            _finish(*it->second, "shutdown", End::both);
        }
    }
    // The ends of the sessions were queued above, so they go out ahead of the close frames. No
    // timer is set per link here; the common grace timer below bounds the wait.
    for (auto& [peer, link] : links_) {
        link->closing = true;
        peer->close(kGoingAway);
    }
    if (links_.empty()) {
        // Queued, so that stopped() is not emitted before shutdown() has returned to its caller.
        QMetaObject::invokeMethod(this, &Broker::stopped, Qt::QueuedConnection);
        return;
    }
    shutdownTimer_ = clock_.singleShot(kShutdownGrace, [this] { emit stopped(); });
}

void Broker::drain() {
    if (draining_ || shuttingDown_) {
        return;
    }
    draining_ = true;
    log("draining: sessions may run " + std::to_string(config_.drainSeconds) + " s more");
    net_->drain();
    drainTimer_ =
        clock_.singleShot(std::chrono::seconds(config_.drainSeconds), [this] { shutdown(); });
    _drainIdle();
}

void Broker::_drainIdle() {
    if (sessions_.empty() && remote_.empty()) {
        shutdown();
        return;
    }
    std::vector<Link*> idle;
    for (auto& [peer, link] : links_) {
        if (link->sessions.empty() && link->nodes.empty()) {
            idle.push_back(link.get());
        }
    }
    for (Link* link : idle) {
        _drop(*link, "draining", true);
    }
}

std::optional<SessionFigures> Broker::stats(const std::string& sessionId) const {
    try {
        auto record = store_->session(sessionId);
        if (!record) {
            return std::nullopt;
        }
        if (auto it = sessions_.find(sessionId); it != sessions_.end()) {
            const SessionFigures& latest = it->second->figures;
            // Chosen side by side: a side that has reported in this run gives its figures from
            // memory, which may not be written yet, and the other falls back to the stored ones.
            record->figures = {latest.device ? latest.device : record->figures.device,
                               latest.support ? latest.support : record->figures.support};
        }
        return record->figures;
    } catch (const store::StoreError& e) {
        log("figures not read: " + std::string(e.what()));
        return std::nullopt;
    }
}

std::optional<SessionRatings> Broker::ratings(const std::string& sessionId) const {
    try {
        const auto record = store_->session(sessionId);
        // Ratings are written to the store at once, so unlike figures there is nothing newer in
        // memory to add.
        return record ? std::optional(record->ratings) : std::nullopt;
    } catch (const store::StoreError& e) {
        log("ratings not read: " + std::string(e.what()));
        return std::nullopt;
    }
}

std::vector<std::string> Broker::liveSessionIds() const {
    // Includes sessions that are restarting, waiting for their device or resuming, as they are all
    // held in sessions_.
    std::vector<std::string> ids;
    for (const auto& [id, s] : sessions_) {
        ids.push_back(id);
    }
    return ids;
}

}  // namespace lumora::broker
