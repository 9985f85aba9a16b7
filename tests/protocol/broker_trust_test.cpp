#include <gtest/gtest.h>

#include <QSslCertificate>
#include <stdexcept>

#include "app/protocol/auth_api.h"
#include "app/protocol/broker_client.h"
#include "app/protocol/broker_trust.h"
#include "core/fake_clock.h"
#include "tests/testkit/test_pki.h"

using namespace lumora;
using protocol::BrokerTrust;
using protocol::publicKeyPin;
using testkit::TestPki;

namespace {

const TestPki& pki() {
    static TestPki instance;
    return instance;
}

// The checks of the client take Qt's certificate type, while publicKeyPin takes the raw DER bytes.
QSslCertificate qtCertificate(const testkit::TestCertificate& c) {
    return QSslCertificate(QByteArray::fromStdString(c.pem), QSsl::Pem);
}

}  // namespace

TEST(PublicKeyPin, MatchesTheKeyOfVersion3AndVersion1Certificates) {
    const auto v3 = pki().serverCertificate("broker.test");
    const auto v1 = pki().version1Certificate("broker.test");
    // Two nested SEQUENCE headers of four bytes each come first, so byte 8 opens the first field:
    // 0xA0 tags the version, which a version 1 certificate leaves out. The key then sits one field
    // earlier, and the parser has to cope with both.
    ASSERT_EQ(static_cast<unsigned char>(v3.der[8]), 0xA0);  // explicit version present
    ASSERT_NE(static_cast<unsigned char>(v1.der[8]), 0xA0);
    EXPECT_EQ(publicKeyPin(v3.der), v3.pin);
    EXPECT_EQ(publicKeyPin(v1.der), v1.pin);
    // 44 characters are the base64 form of 32 bytes: 30 bytes give 40 characters, and the last two
    // give three and a "=".
    EXPECT_EQ(v3.pin.size(), 44u);
}

TEST(PublicKeyPin, RenewalOverTheSameKeyKeepsThePin) {
    const auto key = TestPki::newKey();
    const auto first = pki().serverCertificate("broker.test", key);
    const auto renewed = pki().serverCertificate("other.test", key);
    // The certificates must differ, or equal pins would prove nothing about the key.
    EXPECT_NE(first.der, renewed.der);
    EXPECT_EQ(publicKeyPin(first.der), key.pin);
    EXPECT_EQ(publicKeyPin(renewed.der), key.pin);
}

TEST(PublicKeyPin, RejectsWhatIsNotACertificate) {
    const std::string der = pki().serverCertificate("broker.test").der;
    // The last two are well-formed DER, so checking the encoding alone is not enough: 30 03 wraps
    // the three bytes 02 01 05, an INTEGER where the certificate body should be.
    const std::string cases[] = {
        "",
        "not DER at all",
        der.substr(0, der.size() / 2),           // truncated
        std::string("\x02\x01\x05", 3),          // an INTEGER, not a SEQUENCE
        std::string("\x30\x03\x02\x01\x05", 5),  // a SEQUENCE without a to-be-signed part
    };
    for (const auto& bytes : cases) {
        EXPECT_THROW(publicKeyPin(bytes), std::invalid_argument) << bytes.size();
    }
}

TEST(BrokerClient, PreChecksRefuseAnythingButTheBrokerOnItsPortOverTls) {
    const std::string goodPins =
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=,"
        "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=";
    struct Case {
        const char* target;
        std::string pins;
        bool viaProxy;
        bool refused;
    };
    // The first two rows pass and show that the host is compared without regard to case. Most
    // later rows change one thing: the port (a missing one does not default to 8443), the scheme,
    // the proxy or the pin list.
    const Case cases[] = {
        {"wss://broker.test:8443/ws", goodPins, false, false},
        {"https://BROKER.test:8443/api", goodPins, false, false},
        {"wss://broker.test:443/ws", goodPins, false, true},
        {"wss://broker.test/ws", goodPins, false, true},
        {"ws://broker.test:8443/ws", goodPins, false, true},
        {"http://broker.test:8443/api", goodPins, false, true},
        {"wss://broker.test:8443/ws", goodPins, true, true},
        {"wss://broker.test:8443/ws", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false, true},
        {"wss://broker.test:8443/ws", "", false, true},
        {"wss://broker.test:8443/ws", goodPins + ",", false, true},
        {"wss://broker.test:8443/ws", "A=,,B=", false, true},
        {"wss://broker.test:8443/ws", "A=,A=", false, true},  // one distinct pin
    };
    for (const auto& c : cases) {
        const QUrl target(QString::fromLatin1(c.target));
        const auto client = protocol::brokerClient(target, BrokerTrust{"broker.test", c.pins, {}});
        // The host alone makes a client pinned. A bad pin list must not turn it into a plain
        // client, which would accept the target; it stays pinned and refuses.
        ASSERT_TRUE(client.pinned()) << c.target;
        const auto refusal = client.checkTarget(target, c.viaProxy);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.target << " pins=" << c.pins;
        if (refusal) {
            EXPECT_EQ(*refusal, "Untrusted broker configuration");
        }
    }
}

TEST(BrokerClient, AnySpellingOfTheBrokerHostIsTheBrokerHost) {
    struct Case {
        const char* broker;
        const char* target;  // host part of https://TARGET:8443/api
        bool same;
    };
    const Case cases[] = {
        {"[::1]", "[0:0::1]", true},
        {"::1", "[::1]", true},
        {"127.0.0.1", "2130706433", true},
        {"0x7f.1", "127.0.0.1", true},
        {"0177.0.0.01", "127.0.0.1", true},
        {"xn--90aexm.xn--p1ai", "блог.рф", true},
        {"БЛОГ.РФ", "xn--90aexm.xn--p1ai", true},
        {"XN--90AEXM.XN--P1AI", "xn--90aexm.xn--p1ai.", true},
        {"broker.test.", "BROKER.TEST", true},
        {"127.0.0.1", "[::ffff:127.0.0.1]", true},
        {"127.0.0.1", "[::ffff:7f00:1]", true},
        {"[::ffff:127.0.0.1]", "0x7f.1", true},
        {"127.0.0.1", "[::ffff:7f00:2]", false},
        {"127.0.0.1", "[::7f00:1]", false},
        {"broker.test", "broker.test.evil", false},
        {"broker.test", "evil-broker.test", false},
        {"127.0.0.1", "127.0.0.2", false},
        {"xn--90aexm.xn--p1ai", "xn--90aexm.xn--p1ai.com", false},
        {"", "", false},
    };
    const std::string pins = TestPki::newKey().pin + "," + TestPki::newKey().pin;
    for (const auto& c : cases) {
        const QUrl target(QStringLiteral("https://%1:8443/api").arg(QString::fromUtf8(c.target)));
        const BrokerTrust trust{QString::fromUtf8(c.broker), pins, {}};
        const auto client = protocol::brokerClient(target, trust);
        EXPECT_EQ(client.pinned(), c.same) << c.broker << " / " << c.target;
        // The link's own client is pinned whatever it is pointed at, and opens only the broker.
        EXPECT_EQ(protocol::BrokerClient::forBroker(trust).checkTarget(target).has_value(), !c.same)
            << c.broker << " / " << c.target;
        // The endpoints are built from the setting as it is written.
        const QUrl endpoint = protocol::brokerEndpoint(trust.host);
        EXPECT_EQ(protocol::brokerClient(endpoint, trust).pinned(), !trust.host.isEmpty())
            << c.broker;
    }
}

TEST(BrokerClient, BrokerHostGetsNoProxyAndATimeoutOtherHostsThePlainDefaults) {
    const BrokerTrust trust{"broker.test", "", {}};
    const auto broker = protocol::brokerClient(QUrl("https://broker.test:8443/api"), trust);
    EXPECT_EQ(broker.proxy().type(), QNetworkProxy::NoProxy);
    EXPECT_EQ(broker.connectTimeout(), std::chrono::seconds(10));

    const QUrl elsewhere("https://example.test/x");
    const auto plain = protocol::brokerClient(elsewhere, trust);
    EXPECT_FALSE(plain.pinned());
    // DefaultProxy leaves the choice to the application's proxy settings, whereas NoProxy above
    // overrides them.
    EXPECT_EQ(plain.proxy().type(), QNetworkProxy::DefaultProxy);
    EXPECT_FALSE(plain.connectTimeout().has_value());
    EXPECT_FALSE(plain.checkTarget(elsewhere).has_value());  // even with an unusable pin list
    // Even a null certificate passes, because a plain client does no pin check and leaves the
    // server to the usual TLS verification.
    EXPECT_FALSE(plain.checkServerKey(QSslCertificate()).has_value());
}

TEST(BrokerClient, ServerKeyMustBeOneOfThePins) {
    const auto server = pki().serverCertificate("broker.test");
    const auto spare = TestPki::newKey();
    // Same host and same CA as the real server but another key, so nothing except the pin can tell
    // them apart.
    const auto stranger = pki().serverCertificate("broker.test");
    const QUrl uri("wss://broker.test:8443/ws");
    const auto client =
        protocol::brokerClient(uri, BrokerTrust{"broker.test", spare.pin + "," + server.pin, {}});
    EXPECT_FALSE(client.checkServerKey(qtCertificate(server)).has_value());
    EXPECT_EQ(client.checkServerKey(qtCertificate(stranger)), "Unexpected broker key");
    // A null certificate has no key that could match, so it is refused like a wrong one.
    EXPECT_EQ(client.checkServerKey(QSslCertificate()), "Unexpected broker key");
    EXPECT_EQ(client.checkHandshake({}, uri), "Unexpected broker key");  // no certificate
}

TEST(AuthApi, LivesUnderApiOnTheBrokerPortThroughThePinnedClient) {
    core::FakeClock clock;
    const protocol::AuthApi api(BrokerTrust{"broker.test", "", {}}, clock);
    EXPECT_EQ(api.baseUrl().toString(), "https://broker.test:8443/api");
    // A leading slash makes no difference: "/session" here and "session" below both land under
    // /api.
    EXPECT_EQ(api.endpoint("/session").toString(), "https://broker.test:8443/api/session");
    EXPECT_TRUE(api.client().pinned());
    // The refusal shows that the API hands its trust on to the client: the host is right, but
    // without two pins nothing may be opened.
    EXPECT_EQ(api.client().checkTarget(api.endpoint("session")), "Untrusted broker configuration");
}
