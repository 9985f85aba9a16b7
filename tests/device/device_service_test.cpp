/*
 * Feeds broker messages to a device service on fakes and checks what it shows and sends:
 * registration, the connection code, errors and the rating after a session. All tests but the host
 * name one build their own rig, so no state passes between them. JSON goes in through deliver(),
 * and results are read from the service's getters or from the messages the fake link recorded. A
 * rating needs a session that went live and then ended, so those tests run one first.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "tests/device/device_fixture.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::device;
using namespace lumora::device::testing;

namespace {

// The expiry is an absolute wall time, so tests derive it from the rig's clock; a time already
// past is allowed.
Json code(const std::string& value, core::WallTime expiresAt) {
    return protocol::DeviceCode(value, expiresAt).toJson();
}

Json error(const std::string& codeText, const std::string& message) {
    return protocol::ErrorMessage(codeText, message).toJson();
}

}  // namespace

TEST(DeviceServiceTest, RegistersOnEveryConnectWithItsIdentityAndCapabilities) {
    DeviceRig rig;
    EXPECT_TRUE(rig.links.empty()) << "nothing opens before start";
    rig.autostart.armed = true;  // brought back by the restart it was armed for
    rig.service->start();
    EXPECT_FALSE(rig.autostart.armed) << "the one-time start is taken back by the start";
    // Queued Qt events run before the links are counted, so the test does not depend on start()
    // opening the link synchronously.
    QCoreApplication::processEvents();
    ASSERT_EQ(rig.links.size(), 1u);
    EXPECT_TRUE(rig.service->connected());
    EXPECT_FALSE(rig.service->online()) << "connected but not yet registered";

    // The registration must be the very first message on the link. The whole object is compared,
    // so an added, missing or reordered feature fails here too.
    const Json hello = rig.link().sent.at(0);
    EXPECT_EQ(hello, Json::parse(R"({"type":"device.register","protocol":2,
        "deviceId":"9b2f7c1e-4a55-4c1b-9d0e-2f7a3c5e8b11",
        "deviceSecret":"device-secret-of-48-characters-device-secret-of-",
        "name":"desk-1","platform":"windows","client":"app",
        "features":["stats","rating","limit_update","ban","tarvo_approval","tarvo_by_code",
                    "tarvo_consent_v1","manual_capture"],"os":"linux"})"));

    rig.deliver(protocol::DeviceRegistered(DeviceRig::kDeviceId).toJson());
    EXPECT_TRUE(rig.service->online());

    // A lost link: registration and code go, the link comes back and registers again.
    rig.deliver(code("123456", rig.clock.now() + 120s));
    rig.link().drop();
    EXPECT_FALSE(rig.service->online());
    EXPECT_FALSE(rig.service->code());
    // Thirty seconds of fake time cover the reconnect delay. The new channel is appended to links,
    // so link() below means the second one.
    rig.advance(30s);
    ASSERT_EQ(rig.links.size(), 2u);
    EXPECT_EQ(rig.link().sent.at(0).value("type", ""), "device.register");
}

TEST(DeviceServiceTest, CodeCountdownIsCappedAndNeverNegative) {
    DeviceRig rig;
    rig.connect();
    // The expiry lies 600 s ahead but the countdown is cut to 120 s, and it starts full: the
    // fraction is taken of the capped total.
    rig.deliver(code("111222", rig.clock.now() + 10min));
    ASSERT_EQ(rig.service->code(), "111222");
    ASSERT_TRUE(rig.service->codeDeadline());
    EXPECT_EQ(rig.service->codeDeadline()->total(), 120s);
    EXPECT_DOUBLE_EQ(rig.service->codeDeadline()->fraction(rig.clock.now()), 1.0);

    // An expiry 5 s in the past gives a total of 0 s, not -5 s. The fraction would then be 0/0, so
    // it has to be answered as 0.0 without dividing.
    rig.deliver(code("333444", rig.clock.now() - 5s));
    EXPECT_EQ(rig.service->code(), "333444") << "each code replaces the last";
    EXPECT_EQ(rig.service->codeDeadline()->total(), 0s);
    EXPECT_EQ(rig.service->codeDeadline()->fraction(rig.clock.now()), 0.0);
}

TEST(DeviceServiceTest, BrokerErrorsReachTheScreenOnlyWhenWorthShowing) {
    DeviceRig rig;
    rig.connect();
    // Created before the errors are delivered, so that the ban's log line falls within the
    // capture.
    core::LogCapture log;
    rig.deliver(code("123456", rig.clock.now() + 2min));

    rig.deliver(error("banned", "Access closed"));
    EXPECT_TRUE(rig.service->blocked());
    EXPECT_FALSE(rig.service->code());
    EXPECT_FALSE(rig.service->errorText()) << "a ban is shown as blocked, not as an error";
    EXPECT_TRUE(log.contains("[device] broker error banned: Access closed"));

    // An error about a session the device does not have is dropped without any text for the user.
    rig.deliver(error("unknown_session", "gone"));
    EXPECT_FALSE(rig.service->errorText());

    rig.deliver(error("unavailable", ""));
    EXPECT_EQ(rig.service->errorText(), "unavailable") << "the code stands in for no message";
    rig.deliver(error("rate_limited", "Слишком часто"));
    EXPECT_EQ(rig.service->errorText(), "Слишком часто");

    // The next code lifts the block; the next registration clears the error.
    rig.deliver(code("654321", rig.clock.now() + 2min));
    EXPECT_FALSE(rig.service->blocked());
    rig.link().drop();
    EXPECT_EQ(rig.service->errorText(), "Слишком часто") << "survives a lost link";
    rig.advance(30s);
    // connect() completed the registration of the first link only; after a reconnect the test has
    // to deliver the broker's reply itself.
    rig.deliver(protocol::DeviceRegistered(DeviceRig::kDeviceId).toJson());
    EXPECT_FALSE(rig.service->errorText());

    // A block can also arrive as a message of its own, without a preceding error.
    rig.deliver(protocol::DeviceBlocked::instance()->toJson());
    EXPECT_TRUE(rig.service->blocked());
}

TEST(DeviceServiceTest, RatingErrorIsClaimedByTheOutboxWhileARatingIsInFlight) {
    DeviceRig rig;
    rig.connect();
    rig.startAllowed("s1");
    rig.goLive();
    rig.endByBroker("s1", "support");
    ASSERT_NE(rig.service->ratingPrompt(), nullptr);
    rig.service->ratingPrompt()->select(4);
    rig.service->ratingPrompt()->submit();
    ASSERT_EQ(rig.sent("session.rating").size(), 1u);
    EXPECT_EQ(rig.sent("session.rating")[0]["stars"], 4);

    // The same error with an empty message puts "unavailable" on the screen when no rating is
    // being sent. Here the waiting rating takes it and turns to failed.
    rig.deliver(error("unavailable", ""));
    EXPECT_FALSE(rig.service->errorText()) << "answered the rating, not the screen";
    EXPECT_EQ(rig.service->ratingPrompt()->state(), quality::RatingState::failed);
}

TEST(DeviceServiceTest, SavedRatingIsMatchedToItsSession) {
    DeviceRig rig;
    rig.connect();
    rig.startAllowed("s1");
    rig.goLive();
    rig.endByBroker("s1", "device");
    rig.service->ratingPrompt()->select(5);
    rig.service->ratingPrompt()->submit();
    // A confirmation for another session must not complete this rating, so the state stays at
    // sending until "s1" is named.
    rig.deliver(protocol::SessionRatingSaved("other").toJson());
    EXPECT_EQ(rig.service->ratingPrompt()->state(), quality::RatingState::sending);
    rig.deliver(protocol::SessionRatingSaved("s1").toJson());
    EXPECT_EQ(rig.service->ratingPrompt()->state(), quality::RatingState::sent);
    // The prompt closes itself by a timer on the fake clock after the rating was saved; five
    // seconds are enough for it to run out.
    rig.advance(5s);
    EXPECT_EQ(rig.service->ratingPrompt(), nullptr) << "a closed prompt is let go";
    QCoreApplication::processEvents();
}

TEST(DeviceServiceTest, EveryMessageNotifiesEvenWhenIgnored) {
    DeviceRig rig;
    rig.connect();
    const int before = rig.changes;
    rig.deliver(protocol::SessionEnded("no-such-session", "support").toJson());
    rig.deliver(protocol::SessionRatingSaved("nothing").toJson());
    // Compared with the count taken after connect(), since connecting may notify as well. Two
    // ignored messages must add exactly two.
    EXPECT_EQ(rig.changes, before + 2);
}

TEST(DeviceServiceTest, DeviceNameFromHostName) {
    struct Case {
        std::string host;
        std::string name;
    };
    const std::string longName(120, 'x');
    // Blanks and tabs are trimmed at both ends, and a name with nothing left becomes "windows". In
    // the last case 99 letters and two Cyrillic ones make 101 characters in 103 bytes; the cut
    // keeps 100 characters, which is 101 bytes. Cutting at 100 bytes would split the first
    // Cyrillic letter.
    const Case cases[] = {
        {"  DESK-7 \t", "DESK-7"},
        {"   ", "windows"},
        {"", "windows"},
        {longName, std::string(100, 'x')},
        {std::string(99, 'b') + "ЖЖ", std::string(99, 'b') + "Ж"},  // cut by characters
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceNameFrom(c.host), c.name) << c.host;
    }
    // This asks the real machine, whose name is not known here, so it can only be checked for not
    // being empty.
    EXPECT_FALSE(QCoro::waitFor(localDeviceName()).empty());
}
