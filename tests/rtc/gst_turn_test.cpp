// A session through a real TURN relay (coturn on loopback) with host candidates withheld.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>

#include "core/encoding.h"
#include "gst_test_peers.h"

namespace lumora::rtc::gst::testing {
namespace {

// libnice gathers on no loopback interface, so the relay listens on this machine's first
// other IPv4 address ("" when it has none).
std::string lanAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    std::string found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

int freeUdpPort(const std::string& ip) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// coturn on the LAN address taking time-limited credentials from a shared secret, the shape
// the broker hands out: "expiry:session" with a colon in the user name, and a base64 HMAC
// (URI delimiters "/", "+", "=") as the credential, so the escaping of both is exercised.
class TurnServer {
public:
    static constexpr const char* kSecret = "turn-shared-secret-for-the-test";

    TurnServer() : ip_(lanAddress()), port_(ip_.empty() ? 0 : freeUdpPort(ip_)) {
        if (ip_.empty())
            return;
        const QString ip = QString::fromStdString(ip_);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(
            "turnserver",
            {"-n", "--listening-ip=" + ip, "--relay-ip=" + ip,
             "--listening-port=" + QString::number(port_), "--min-port=50000", "--max-port=50100",
             "--use-auth-secret", QString("--static-auth-secret=%1").arg(kSecret),
             "--realm=lumora.test", "--no-tcp", "--no-tls", "--no-dtls", "--no-cli",
             "--fingerprint", "--log-file=stdout", "--simple-log",
             "--pidfile=" + dir_.filePath("turn.pid"), "--db=" + dir_.filePath("turndb")});
        started_ = process_.waitForStarted(5000);
        // Listening is announced in its log; give up after a few seconds.
        waitUntil(
            [&] {
                log_ += process_.readAll();
                return log_.contains("Total General servers");
            },
            8000);
    }
    ~TurnServer() {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        process_.waitForFinished(1000);
    }
    QByteArray log() {
        log_ += process_.readAll();
        return log_;
    }
    bool hasAddress() const { return !ip_.empty(); }
    bool running() const { return started_ && process_.state() == QProcess::Running; }
    RtcConfiguration relayOnly() const {
        RtcConfiguration c;
        c.iceTransportPolicy = "relay";
        const std::string user =
            std::to_string(QDateTime::currentSecsSinceEpoch() + 3600) + ":session-1";
        c.iceServers.push_back({{"turn:" + ip_ + ":" + std::to_string(port_) + "?transport=udp"},
                                user,
                                credentialFor(user)});
        return c;
    }
    static std::string credentialFor(const std::string& user) {
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha1(), kSecret, static_cast<int>(strlen(kSecret)),
             reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &length);
        return core::base64Encode(std::string_view(reinterpret_cast<char*>(mac), length));
    }

private:
    QTemporaryDir dir_;
    std::string ip_;
    int port_;
    QProcess process_;
    QByteArray log_;
    bool started_ = false;
};

TEST(GstTurn, RelayOnlySessionConnectsThroughTheRelayAndSaysSo) {
    TurnServer turn;
    if (!turn.hasAddress())
        GTEST_SKIP() << "no non-loopback IPv4 address for the relay";
    ASSERT_TRUE(turn.running()) << "turnserver did not start";
    LoopbackPeers peers(turn.relayOnly());
    std::vector<std::string> offered;
    auto* answerer = &peers.answerer;
    peers.offerer.pc->onIceCandidate([&offered, answerer](const IceCandidate& c) {
        if (c.candidate.empty())
            return;
        offered.push_back(c.candidate);
        core::startDetached(answerer->pc->addIceCandidate(c), "add candidate");
    });
    auto track = peers.engine.createTestPatternTrack(320, 240, 15);
    peers.negotiate(track);
    const bool connected = peers.waitConnected(20000);
    ASSERT_TRUE(connected) << turn.log().right(3000).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !peers.answerer.renderer->videoSize().isEmpty(); }));

    ASSERT_FALSE(offered.empty());
    for (const auto& c : offered) EXPECT_NE(c.find(" typ relay"), std::string::npos) << c;

    const auto reports = QCoro::waitFor(peers.offerer.pc->getStats());
    std::string pairId, localId;
    for (const auto& r : reports) {
        if (r.type == "transport")
            pairId = r.values.value("selectedCandidatePairId", "");
    }
    for (const auto& r : reports) {
        if (r.type == "candidate-pair" && r.id == pairId)
            localId = r.values.value("localCandidateId", "");
    }
    bool relay = false;
    for (const auto& r : reports) {
        if (r.type == "local-candidate" && r.id == localId)
            relay = r.values.value("candidateType", "") == "relay";
    }
    EXPECT_TRUE(relay) << "selected local candidate " << localId;
}

TEST(GstTurn, RefusesIceServersItCannotUseWithoutRevealingTheCredential) {
    GstEngine engine;
    RtcConfiguration noCredential;
    noCredential.iceServers.push_back({{"turn:127.0.0.1:3478"}, std::nullopt, std::nullopt});
    RtcConfiguration badScheme;
    badScheme.iceServers.push_back({{"http://127.0.0.1"}, "u", "hidden-secret"});
    for (const auto& config : {noCredential, badScheme}) {
        auto run = [](GstEngine& e, RtcConfiguration c) -> QCoro::Task<std::string> {
            try {
                co_await e.createPeerConnection(c);
            } catch (const RtcError& error) {
                co_return error.what();
            }
            co_return "";
        };
        const std::string error = QCoro::waitFor(run(engine, config));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("hidden-secret"), std::string::npos);
    }
    // Later TURN servers are taken for further gathering; bad ones are refused.
    auto pc = QCoro::waitFor(engine.createPeerConnection({}));
    RtcConfiguration fresh;
    fresh.iceServers.push_back({{"turn:127.0.0.1:3478?transport=udp"}, "u", "p"});
    EXPECT_TRUE(pc->setConfiguration(fresh));
    EXPECT_FALSE(pc->setConfiguration(badScheme));
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
