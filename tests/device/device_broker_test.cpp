// labels: device broker
// The device against the real broker over pinned TLS on loopback: registration and code,
// a protocol-level console connecting with it, offer and answer through the broker, the
// console's end and the device's rating stored by the broker.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/broker/broker_harness.h"
#include "tests/device/device_fixture.h"

using namespace std::chrono_literals;
using namespace lumora;
using lumora::broker::test::BrokerHarness;
using protocol::Json;

TEST(DeviceWithBroker, RegistersIsApprovedOffersAndIsRatedAfterTheSpecialistEnds) {
    BrokerHarness h(120);  // 127.0.0.120: the device area's own loopback address
    const protocol::BrokerTrust trust = h.appTrust();

    device::testing::DeviceRig rig;  // for its fakes and settings; its own service is unused
    device::DeviceService service(settings::InstallIdentity{device::testing::DeviceRig::kDeviceId,
                                                            device::testing::DeviceRig::kSecret},
                                  "desk-broker", *rig.settings,
                                  device::DeviceService::Options{
                                      .clock = rig.clock,
                                      .engine = rig.engine,
                                      .platform = *rig.parts,
                                      .messenger = &rig.messenger,
                                      .endpoint = protocol::brokerEndpoint(h.host),
                                      .trust = trust,
                                      .connector = {},  // the pinned WebSocket, as in the program
                                      .chooseCodec = {},
                                      .preferVideo = {},
                                  });
    service.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.code().has_value(); }, 10000))
        << (service.errorText() ? *service.errorText() : "no code");
    EXPECT_TRUE(service.online());
    ASSERT_EQ(service.code()->size(), 6u);

    const std::string firstCode = *service.code();
    auto console = h.console("22222222-3333-4444-8555-666666666666");
    console->send(protocol::SessionConnect("r1", firstCode));
    const Json started = console->expect("session.started");
    const std::string id = started["sessionId"];
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service.session() && service.session()->approval; }, 5000));
    EXPECT_EQ(service.session()->sessionId(), id);
    // The console hears that the device's user is being asked, and for how long.
    const Json waiting = console->expect("session.waiting");
    EXPECT_EQ(waiting["sessionId"], id);
    EXPECT_EQ(waiting["secondsLeft"], 60);
    service.answerApproval(service.session()->approval, true);

    const Json offer = console->expect("signal");
    ASSERT_EQ(offer["payload"]["kind"], "offer");
    EXPECT_EQ(offer["payload"]["sdp"], rig.peer().localDescriptions().at(0).sdp);
    rig.peer().emitIceCandidate({"candidate:1 1 udp 1 127.0.0.1 5000 typ host", "0", 0});
    const Json local = console->expect("signal");
    EXPECT_EQ(local["payload"]["kind"], "ice");

    console->send(protocol::SignalMessage(id, protocol::SdpPayload{"answer", "v=0 answer"}));
    console->send(protocol::SignalMessage(
        id, protocol::IcePayload{"candidate:2 1 udp 1 127.0.0.2 5000 typ host", "0", 0}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.peer().addedCandidates().empty(); }, 5000));
    EXPECT_EQ(rig.peer().remoteDescriptions().at(0).sdp, "v=0 answer");
    EXPECT_TRUE(service.screenSending());
    rig.channel().setState(rtc::DataChannelState::Open);
    rig.peer().setConnectionState(rtc::PeerConnectionState::Connected);
    EXPECT_EQ(service.session()->status, "Экран показывается");

    console->send(protocol::SessionEnd(id, std::nullopt));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.session() == nullptr; }, 5000));
    EXPECT_EQ(service.outcome(), "Специалист завершил сеанс");
    // The code that let the session in is used up; the next one has its whole time.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service.code() && *service.code() != firstCode; }, 5000));
    EXPECT_EQ(service.codeDeadline()->total(), std::chrono::seconds(h.config.codeSeconds));
    ASSERT_NE(service.ratingPrompt(), nullptr);
    service.ratingPrompt()->select(4);
    service.ratingPrompt()->submit();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service.ratingPrompt()->state() == quality::RatingState::sent; }, 5000));
    const auto ratings = h.broker->ratings(id);
    ASSERT_TRUE(ratings);
    EXPECT_EQ(ratings->device, 4);

    service.ratingPrompt()->dispose();
    EXPECT_EQ(rig.engine.describeOpen(), "nothing open");
}
