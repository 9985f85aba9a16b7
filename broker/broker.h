#pragma once
// The reference broker: registers devices and hands out their codes, greets support
// consoles, opens sessions between them, relays their signalling, enforces limits and
// bans, and keeps statistics and ratings. Its logic runs on the thread that owns it and
// sees whole messages only; TLS, HTTP and WebSocket framing run on the network layer's
// own I/O threads (net/). Time comes only from the Clock, so tests can drive codes,
// limits and the network layer's deadlines. What must outlive the process (bindings of
// ids to secrets, bans, session records) lives in its store; memory holds only what is
// online, each text cut to what the protocol needs.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QHostAddress>
#include <QObject>

#include "app/protocol/messages.h"
#include "broker/broker_config.h"
#include "broker/net/link_events.h"
#include "broker/store/broker_store.h"
#include "core/clock.h"

namespace lumora::broker {

namespace net {
class NetServer;
}

class Broker : public QObject, private net::LinkEvents {
    Q_OBJECT
public:
    Broker(BrokerConfig config, core::Clock& clock, std::unique_ptr<store::BrokerStore> store,
           QObject* parent = nullptr);
    ~Broker() override;

    // Reads the bans from the store, loads the certificate and key and listens; logs
    // where. False with error otherwise.
    bool start(std::string& error);
    // The side the network layer drives; a fuzzer feeds links through it without sockets.
    net::LinkEvents& linkEvents() { return *this; }

    // Operator controls (also what tests drive).
    // Ends the device's session with "banned", hides its code, tells it "device.blocked".
    void banDevice(const std::string& deviceId);
    // Ends the address's sessions with "banned" and closes its links with error "banned".
    void banAddress(const QHostAddress& address);
    // Ends a session; both ends get "session.ended" with by. False for no such session.
    bool endSession(const std::string& sessionId, const std::string& by);
    // Gives a session a new expiry (none: no limit) and, with TURN, fresh credentials;
    // both ends get "session.limit". False for no such session.
    bool sendLimit(const std::string& sessionId, std::optional<core::WallTime> expiresAt);
    // Ends every session with "shutdown", closes every link and stops listening; emits
    // stopped() once the links are gone (at most two seconds later).
    void shutdown();

    // Reading state. Ended sessions keep their figures and ratings while the store keeps
    // their records.
    std::optional<SessionFigures> stats(const std::string& sessionId) const;
    std::optional<SessionRatings> ratings(const std::string& sessionId) const;
    std::vector<std::string> liveSessionIds() const;
    std::size_t linkCount() const { return links_.size(); }

signals:
    void stopped();

private:
    struct Link;
    struct Device;
    struct Session;
    enum class End { both, deviceOnly, consoleOnly };

    void linkOpened(std::shared_ptr<net::PeerLink> peer) override;
    void linkText(net::PeerLink& peer, std::string text) override;
    void linkBinary(net::PeerLink& peer) override;
    void linkClosed(net::PeerLink& peer) override;
    void _text(Link& link, const std::string& text);
    void _binary(Link& link);
    void _drop(Link& link, const std::string& why);
    void _refuse(Link& link, const std::string& code, const std::string& message);

    void _register(Link& link, const protocol::DeviceRegister& m);
    void _hello(Link& link, const protocol::SupportHello& m);
    void _connect(Link& link, const protocol::SessionConnect& m);
    void _forgetOldWrongCodes(core::SteadyTime now);
    void _devices(Link& link);
    void _signal(Link& link, const protocol::SignalMessage& m, const std::string& text);
    void _end(Link& link, const protocol::SessionEnd& m);
    void _reboot(Link& link, const std::string& sessionId);
    void _rebootCancel(Link& link, const std::string& sessionId);
    void _stats(Link& link, const protocol::SessionStats& m);
    void _rating(Link& link, const protocol::SessionRating& m);

    void _unavailable(Link& link, const std::string& what, const store::StoreError& e);
    std::optional<store::Side> _sideOf(const Link& link, const std::string& deviceId,
                                       const std::string& consoleKey) const;
    void _flushFigures();
    void _sweep();
    // Forgets a device that has neither a link nor a session any more.
    void _forgetIdle(const std::string& deviceId);

    void _issueCode(Device& device);
    void _dropCode(Device& device);
    void _queueRenewal(Device& device);
    void _renewDueCodes();
    void _resume(Device& device, Session& old);
    void _deviceLinkGone(Link& link);
    void _consoleLinkGone(Link& link);

    Session& _newSession(Link* console, Device& device, std::string requestId,
                         std::optional<std::string> resumes);
    void _armTimers(Session& s);
    void _timeUp(const std::string& sessionId);
    void _resumeTimeout(const std::string& sessionId);
    void _refreshTurn(const std::string& sessionId);
    void _finish(Session& s, const std::string& by, End tell);
    Session* _sessionOf(Link& link, const std::string& sessionId);
    std::vector<protocol::IceServer> _iceServers(const Session& s);
    std::string _consoleSessionId(const Session& s) const;

    void _send(Link* link, const protocol::ProtocolMessage& m);
    // Queues one frame; cuts the link when it lets too much pile up unread.
    void _deliver(Link& link, const std::string& text);
    void _sendSessionStarted(Session& s);

    BrokerConfig config_;
    core::Clock& clock_;
    std::unique_ptr<net::NetServer> net_;
    std::unordered_map<net::PeerLink*, std::unique_ptr<Link>> links_;
    // Devices online or with a session waiting for them; the rest only in the store.
    std::unordered_map<std::string, std::unique_ptr<Device>> devices_;
    std::unordered_map<std::string, std::string> codes_;             // code -> device id
    std::deque<std::pair<core::SteadyTime, std::string>> renewals_;  // due order
    core::Timer renewTimer_;
    std::map<std::string, std::unique_ptr<Session>> sessions_;
    std::unique_ptr<store::BrokerStore> store_;
    std::set<std::string> unsavedFigures_;  // live sessions with figures the store lacks
    core::Timer figuresTimer_;
    core::Timer sweepTimer_;
    std::unordered_map<std::string, std::deque<core::SteadyTime>> wrongCodes_;
    std::size_t wrongCodesSweepAt_ = 1024;
    std::set<std::string> bannedDevices_;
    std::set<std::string> bannedAddresses_;
    std::uint64_t nextLinkId_ = 1;
    bool shuttingDown_ = false;
    core::Timer shutdownTimer_;
};

}  // namespace lumora::broker
