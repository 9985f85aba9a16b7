// labels: broker
// The console against the real broker over pinned TLS on loopback: a protocol-level
// device on the other end, the two peer connections joined in memory by the fake engine.
#include <gtest/gtest.h>

#include <QTest>

#include "app/protocol/control_reader.h"
#include "app/support/support_service.h"
#include "rtc/fake/fake_engine.h"
#include "tests/broker/broker_harness.h"
#include "tests/support/launch.h"

using namespace std::chrono_literals;
using namespace lumora;
using lumora::broker::test::BrokerHarness;
using protocol::Json;
using support::SessionPhase;
using support::SupportService;

TEST(SupportWithBroker, ConnectsByCodeControlsTheDeviceAndBothRatingsAreSaved) {
    BrokerHarness h(110);  // 127.0.0.110: the support area's own loopback address
    const protocol::BrokerTrust trust = h.appTrust();

    core::FakeClock clock;
    rtc::fake::FakeEngine engine;
    engine.setAutoJoin(true);  // the device's connection, then the console's
    SupportService service(SupportService::Options{
        .clock = clock,
        .engine = engine,
        .identity = {"11111111-2222-4333-8444-555555555555",
                     "console-secret-console-secret-console-secret-xx"},
        .endpoint = protocol::brokerEndpoint(h.host),
        .trust = trust,
        .connector = {},  // the pinned WebSocket, as in the program
        .recordingBackend = {},
    });

    std::string code;
    auto device = h.device("dev-1", "device-secret", &code);
    ASSERT_TRUE(service.connect(code));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.sessions().empty(); }, 10000))
        << (service.lastError() ? *service.lastError() : "no session");
    auto session = service.sessions().front();
    const Json incoming = device->expect("session.incoming");
    const std::string id = session->sessionId();
    EXPECT_EQ(incoming["sessionId"], id);
    EXPECT_EQ(session->started().deviceName, "PC dev-1");

    // Its user is being asked: the tab counts down the device's own time to answer.
    device->send(protocol::SessionWaiting(id, 45));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->approvalDeadline().has_value(); }, 5000));
    EXPECT_EQ(session->approvalDeadline()->remaining(clock.now()), 45s);

    // The device offers with its "control" channel, as a device does.
    auto devicePc = std::dynamic_pointer_cast<rtc::fake::FakePeerConnection>(
        launch(engine.createPeerConnection({}))->value());
    auto deviceChannel = devicePc->createDataChannel("control", {});
    std::vector<std::string> deviceReceived;
    deviceChannel->onMessage([&](const std::string& text) { deviceReceived.push_back(text); });
    // The fake engine answers at once, so each step has finished when launch returns.
    const auto deviceOffer = launch(devicePc->createOffer())->value();
    launch(devicePc->setLocalDescription(deviceOffer));
    device->send(protocol::SignalMessage(id, protocol::SdpPayload{"offer", deviceOffer.sdp}));

    const Json answer = device->expect("signal");
    ASSERT_EQ(answer["payload"]["kind"], "answer");
    const rtc::SessionDescription remote{"answer", answer["payload"]["sdp"]};
    ASSERT_FALSE(launch(devicePc->setRemoteDescription(remote))->failed());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            engine.flush();
            return session->canControl();
        },
        5000));
    EXPECT_EQ(session->phase(), SessionPhase::live);
    EXPECT_FALSE(session->approvalDeadline()) << "the offer is the user's yes";

    ASSERT_TRUE(session->send(protocol::Control::tap(0.25, 0.75)));
    engine.flush();
    ASSERT_EQ(deviceReceived.size(), 1u);
    const auto tap = protocol::parseControlFrame(deviceReceived[0]);
    ASSERT_TRUE(tap);
    EXPECT_EQ((*tap)["t"], "tap");
    EXPECT_DOUBLE_EQ((*tap)["x"].get<double>(), 0.25);

    launch(service.disconnect(session));
    const Json ended = device->expect("session.ended");
    EXPECT_EQ(ended["by"], "support");
    EXPECT_EQ(session->phase(), SessionPhase::ended);
    EXPECT_NE(device->expect("device.code")["code"], code) << "a used code is not given back";

    ASSERT_NE(session->rating(), nullptr);
    session->rating()->select(5);
    session->rating()->submit();
    device->send(protocol::SessionRating(id, 4));
    device->expect("session.rating_saved");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return session->rating()->state() == quality::RatingState::sent; }, 5000));
    const auto ratings = h.broker->ratings(id);
    ASSERT_TRUE(ratings);
    EXPECT_EQ(ratings->device, 4);
    EXPECT_EQ(ratings->support, 5);

    launch(service.close(session));
    EXPECT_FALSE(service.linkRunning()) << "nothing left that needs the link";
    devicePc->close();
    session.reset();
    EXPECT_EQ(engine.describeOpen(), "nothing open");
}

TEST(SupportWithBroker, APromptThatRanOutEndsWithItsOwnText) {
    BrokerHarness h(112);  // 127.0.0.112: the support area's third loopback address
    const protocol::BrokerTrust trust = h.appTrust();
    core::FakeClock clock;
    rtc::fake::FakeEngine engine;
    SupportService service(SupportService::Options{
        .clock = clock,
        .engine = engine,
        .identity = {"11111111-2222-4333-8444-555555555556",
                     "console-secret-console-secret-console-secret-xy"},
        .endpoint = protocol::brokerEndpoint(h.host),
        .trust = trust,
        .connector = {},
        .recordingBackend = {},
    });
    std::string code;
    auto device = h.device("dev-2", "device-secret", &code);
    ASSERT_TRUE(service.connect(code));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.sessions().empty(); }, 10000));
    auto session = service.sessions().front();
    device->expect("session.incoming");
    device->send(protocol::SessionWaiting(session->sessionId(), 60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->approvalDeadline().has_value(); }, 5000));

    device->send(protocol::SessionEnd(session->sessionId(), "unanswered"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->phase() == SessionPhase::ended; }, 5000));
    EXPECT_EQ(session->endText(), "Пользователь устройства не ответил");
    EXPECT_FALSE(session->approvalDeadline());
    EXPECT_EQ(session->rating(), nullptr) << "nothing was shown, nothing to rate";
    launch(service.close(session));
}
