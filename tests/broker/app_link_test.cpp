// labels: broker protocol
// The application's own pinned link, in both roles, against the broker.
#include <gtest/gtest.h>

#include <QTest>

#include <vector>

#include "app/protocol/broker_connection.h"
#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

using protocol::BrokerConnection;

// A link whose handler keeps every message it is handed.
struct AppLink {
    AppLink(BrokerHarness& h, const std::string& label, BrokerConnection::HelloBuilder hello) {
        BrokerConnection::Options o;
        o.endpoint = protocol::brokerEndpoint(h.host);
        o.label = label;
        o.hello = std::move(hello);
        // The handler captures this, so an AppLink must stay at its address while the link lives.
        o.onMessage = [this](BrokerConnection::Message m) -> QCoro::Task<void> {
            received.push_back(std::move(m));
            co_return;
        };
        o.trust.host = h.host;
        // Two pins separated by a comma: the server's own and one of a fresh key that matches
        // nothing, so a working link shows that one match is enough.
        o.trust.pins = h.serverPin + "," + testkit::TestPki::newKey().pin;
        o.trust.extraCaCertificates =
            QSslCertificate::fromData(QByteArray::fromStdString(h.pki.caPem()));
        link = std::make_unique<BrokerConnection>(h.clock, std::move(o));
        link->start();
    }

    // The first message of type T received so far, waiting for it if need be.
    template <class T>
    const T* first() {
        const T* found = nullptr;
        // Waiting runs the event loop, which the broker on this same thread needs in order to
        // answer.
        const bool arrived = QTest::qWaitFor(
            [&] {
                // Messages stay in the list and each search begins at the oldest, so calls for
                // different types can come in another order than the messages did.
                for (const auto& m : received) {
                    if ((found = m->as<T>())) {
                        return true;
                    }
                }
                return false;
            },
            5000);
        return arrived ? found : nullptr;
    }

    std::vector<BrokerConnection::Message> received;
    // Declared after received and so destroyed before it, because the link's handler writes there.
    std::unique_ptr<BrokerConnection> link;
};

// A device registers and gets a code, a support console connects with that code, and an offer then
// travels from the device to the console.
TEST(BrokerAppLink, TheApplicationsLinksRegisterAndOpenASession) {
    BrokerHarness h(89);
    AppLink device(h, "device", [] {
        return std::make_shared<protocol::DeviceRegister>(
            BrokerHarness::registration("dev-app", "app-secret"));
    });
    const auto* code = device.first<protocol::DeviceCode>();
    ASSERT_TRUE(code);
    EXPECT_TRUE(device.first<protocol::DeviceRegistered>());
    // Exact equality holds only if the harness clock reads the same now as when the code was
    // issued.
    EXPECT_EQ(code->expiresAt, h.clock.now() + std::chrono::seconds(120));

    AppLink console(h, "support", [] {
        return std::make_shared<protocol::SupportHello>(2, "windows", std::nullopt, "sup-app",
                                                        "sup-secret", protocol::kSupportFeatures);
    });
    ASSERT_TRUE(console.first<protocol::SupportReady>());
    ASSERT_TRUE(console.link->send(protocol::SessionConnect("req", code->code)));
    const auto* started = console.first<protocol::SessionStarted>();
    const auto* incoming = device.first<protocol::SessionIncoming>();
    ASSERT_TRUE(started && incoming);
    // Both ends must be told the same session id, since the signal below is addressed by it.
    EXPECT_EQ(started->sessionId, incoming->sessionId);

    const protocol::SignalMessage offer(incoming->sessionId,
                                        protocol::SdpPayload{"offer", "v=0\r\n"});
    ASSERT_TRUE(device.link->send(offer));
    const auto* relayed = console.first<protocol::SignalMessage>();
    ASSERT_TRUE(relayed);
    // Comparing the whole JSON shows that the broker relays the message unchanged, session id
    // included.
    EXPECT_EQ(relayed->toJson(), offer.toJson());
}

}  // namespace
}  // namespace lumora::broker::test
