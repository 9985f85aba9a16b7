#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "app/protocol/messages.h"
#include "core/deadline.h"

using namespace lumora::protocol;
using namespace std::chrono;

namespace {

// Parsing is told not to throw, so broken text becomes a discarded JSON value and goes through
// fromJson like other input. Null is then the single sign of failure.
std::shared_ptr<const ProtocolMessage> read(std::string_view text) {
    Json value = Json::parse(text, nullptr, false);
    return ProtocolMessage::fromJson(value);
}

// Null means either that nothing could be read or that the message has another class. Callers that
// do not assert first would crash on such a result.
template <class T>
std::shared_ptr<const T> readAs(std::string_view text) {
    return std::dynamic_pointer_cast<const T>(read(text));
}

// Builds the expected instant from UTC calendar fields, with no time zone of the machine involved.
// The last argument adds the fraction that a few tests need.
lumora::core::WallTime utc(int y, unsigned mo, unsigned d, int h, int mi, microseconds us = 0us) {
    return sys_days{year{y} / month{mo} / day{d}} + hours(h) + minutes(mi) + us;
}

// Instantiated per class, this gives functions of one signature that fit the table's function
// pointer. It checks the class and the type string separately, so a class that reports another
// kind's name is caught.
template <class T>
bool is(const ProtocolMessage& m) {
    return m.as<T>() != nullptr && m.type() == T::kType;
}

}  // namespace

// Wire text as the application writes it: type first, fields in wire order, compact.
TEST(ProtocolMessage, CanonicalTextOfEveryKindReadsAndWritesBackToTheSameBytes) {
    // The texts are compared byte for byte after the round trip, so field order, null against
    // absent and number form are all part of the contract. The rows show the differences:
    // support.ready writes an unset limit as null, while session.end leaves an unset reason out. A
    // time has three decimals, or six when it carries microseconds, and an fps of 15.0 keeps its
    // fraction.
    struct Case {
        const char* text;
        bool (*isClass)(const ProtocolMessage&);
    } cases[] = {
        {R"({"type":"device.register","protocol":2,"deviceId":"d-1","deviceSecret":"s3cr3t","name":"Бухгалтерия","platform":"windows","client":"app","features":["stats","rating","limit_update","ban","tarvo_approval","tarvo_by_code","tarvo_consent_v1","manual_capture"]})",
         is<DeviceRegister>},
        {R"({"type":"support.hello","protocol":2,"client":"windows","token":"tok","installId":"i-1","installSecret":"s-1","features":["stats","rating","limit_update","ban"]})",
         is<SupportHello>},
        {R"({"type":"support.hello","protocol":2,"client":"windows","features":[]})",
         is<SupportHello>},
        {R"({"type":"session.connect","requestId":"r-1","code":"123456"})", is<SessionConnect>},
        {R"({"type":"devices.list"})", is<DevicesList>},
        {R"({"type":"signal","sessionId":"s-1","payload":{"kind":"offer","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}})",
         is<SignalMessage>},
        {R"({"type":"signal","sessionId":"s-1","payload":{"kind":"answer","sdp":"v=0\r\n"}})",
         is<SignalMessage>},
        {R"({"type":"signal","sessionId":"s-1","payload":{"kind":"ice","candidate":"candidate:1 1 UDP 2122252543 192.168.1.2 54321 typ host","sdpMid":"0","sdpMLineIndex":0}})",
         is<SignalMessage>},
        {R"({"type":"signal","sessionId":"s-1","payload":{"kind":"ice","candidate":"","sdpMid":null,"sdpMLineIndex":null}})",
         is<SignalMessage>},
        {R"({"type":"session.end","sessionId":"s-1","reason":"declined"})", is<SessionEnd>},
        {R"({"type":"session.end","sessionId":"s-1"})", is<SessionEnd>},
        {R"({"type":"session.reboot","sessionId":"s-1"})", is<SessionReboot>},
        {R"({"type":"session.reboot_cancel","sessionId":"s-1"})", is<SessionRebootCancel>},
        {R"({"type":"session.stats","sessionId":"s-1","rttMs":42,"lossPct":0.5,"bitrateInKbps":1200,"bitrateOutKbps":2500,"fps":14.5,"width":1920,"height":1080,"path":"relay"})",
         is<SessionStats>},
        {R"({"type":"session.stats","sessionId":"s-1","fps":15.0})", is<SessionStats>},
        {R"({"type":"session.rating","sessionId":"s-1","stars":5})", is<SessionRating>},
        {R"({"type":"device.registered","deviceId":"d-1"})", is<DeviceRegistered>},
        {R"({"type":"device.code","code":"123456","expiresAt":"2025-03-01T09:30:00.000Z"})",
         is<DeviceCode>},
        {R"({"type":"support.ready","accountId":"tarvo:ivan","maxSessions":3,"signedIn":true,"sessionLimitSeconds":600})",
         is<SupportReady>},
        {R"({"type":"support.ready","accountId":"guest-1","maxSessions":1,"signedIn":false,"sessionLimitSeconds":null})",
         is<SupportReady>},
        {R"({"type":"session.started","requestId":"r-1","sessionId":"s-1","deviceId":"d-1","deviceName":"ПК","platform":"windows","iceServers":[{"urls":["stun:stun.example.org:3478"]},{"urls":["turn:turn.example.org:3478?transport=udp","turns:turn.example.org:5349"],"username":"1740821400:s-1","credential":"c2VjcmV0"}],"expiresAt":"2025-03-01T09:40:00.000Z","resumes":"s-0"})",
         is<SessionStarted>},
        {R"({"type":"session.started","requestId":"r-1","sessionId":"s-1","deviceId":"d-1","deviceName":"ПК","platform":"android","iceServers":[],"expiresAt":null})",
         is<SessionStarted>},
        {R"({"type":"session.incoming","sessionId":"s-1","accountId":"tarvo:ivan","signedIn":true,"approvalRequired":true,"tarvoSession":true,"tarvoByCode":false,"tarvoConsent":{"userId":7,"scope":"free:initial","issuedAt":1740821400000,"signature":"00ff"},"expiresAt":"2025-03-01T09:40:00.123456Z","iceServers":[{"urls":["stun:stun.example.org:3478"]}],"resumes":"s-0"})",
         is<SessionIncoming>},
        {R"({"type":"session.incoming","sessionId":"s-1","accountId":"guest-1","signedIn":false,"expiresAt":null,"iceServers":[]})",
         is<SessionIncoming>},
        {R"({"type":"session.rejected","requestId":"r-1","reason":"rate_limited","retryAfterSeconds":30})",
         is<SessionRejected>},
        {R"({"type":"session.rejected","requestId":"r-1","reason":"invalid_code"})",
         is<SessionRejected>},
        {R"({"type":"session.ended","sessionId":"s-1","by":"time_limit"})", is<SessionEnded>},
        {R"({"type":"session.rebooting","sessionId":"s-1","resumeUntil":"2025-03-01T09:35:00.000Z"})",
         is<SessionRebooting>},
        {R"({"type":"session.resume_failed","sessionId":"s-1","reason":"timeout"})",
         is<SessionResumeFailed>},
        {R"({"type":"devices","devices":[{"deviceId":"d-1","name":"ПК","platform":"android","online":true,"lastSessionAt":"2025-03-01T09:30:00.000Z"},{"deviceId":"d-2","name":"Ноутбук","platform":null,"online":false,"lastSessionAt":null}]})",
         is<DevicesMessage>},
        {R"({"type":"devices","devices":[]})", is<DevicesMessage>},
        {R"({"type":"session.limit","sessionId":"s-1","expiresAt":"2025-03-01T10:00:00.000Z","iceServers":[{"urls":["turn:turn.example.org:3478"],"username":"u","credential":"c"}]})",
         is<SessionLimit>},
        {R"({"type":"session.limit","sessionId":"s-1","expiresAt":null})", is<SessionLimit>},
        {R"({"type":"device.blocked"})", is<DeviceBlocked>},
        {R"({"type":"session.rating_saved","sessionId":"s-1"})", is<SessionRatingSaved>},
        {R"({"type":"error","code":"already_rated","message":"rating exists"})", is<ErrorMessage>},
    };
    // Gathers the distinct type names, since several rows share one; signal alone has four rows.
    std::set<std::string> kinds;
    for (const auto& c : cases) {
        auto message = read(c.text);
        // The message is dereferenced on the following lines, so a row that cannot be read has to
        // end the test here.
        ASSERT_TRUE(message) << c.text;
        EXPECT_TRUE(c.isClass(*message)) << c.text;
        EXPECT_EQ(message->toJson().dump(), c.text);
        kinds.insert(std::string(message->type()));
    }
    // The table covers 24 different kinds. The number is written by hand, so a new kind needs both
    // a row above and a higher count here; a kind that gets no row goes unnoticed.
    EXPECT_EQ(kinds.size(), 24u);
}

// One unreadable value rejects the whole message, even in an optional field: the end of
// session.started is optional, but 30 February is no date and the message is lost. The type is
// matched exactly, so a capital or a trailing space makes it unknown.
TEST(ProtocolMessage, UnreadableValuesGiveNothing) {
    // The integer rows sit just past the limits: 2147483648 is one above the 32-bit maximum and
    // 9223372036854775808 one above the 64-bit maximum. 4294967296 is 2 to the power 32, which
    // would become 0 if it were cut to 32 bits, so it must be refused before any narrowing. A
    // whole number written with a fraction, such as 2.0 or 4.0, is not an integer here.
    const char* cases[] = {
        // not a message at all
        R"([{"type":"devices.list"}])",
        R"("devices.list")",
        "null",
        "42",
        "{}",
        R"({"type":null})",
        R"({"type":5})",
        R"({"type":"session.unknown"})",
        R"({"type":"Device.Code","code":"1","expiresAt":"2025-03-01T09:30:00.000Z"})",
        R"({"type":"DEVICES.LIST"})",
        R"({"type":"devices.list "})",
        // required timestamps
        R"({"type":"device.code","code":"123456"})",
        R"({"type":"device.code","code":"123456","expiresAt":null})",
        R"({"type":"device.code","code":"123456","expiresAt":"soon"})",
        R"({"type":"device.code","code":"123456","expiresAt":1740821400000})",
        R"({"type":"session.rebooting","sessionId":"s-1"})",
        // required strings
        R"({"type":"device.code","code":123456,"expiresAt":"2025-03-01T09:30:00.000Z"})",
        R"({"type":"session.ended","sessionId":"s-1"})",
        R"({"type":"error","message":"no code"})",
        // optional values of the wrong type
        R"({"type":"error","code":"banned","message":5})",
        R"({"type":"session.end","sessionId":"s-1","reason":["declined"]})",
        R"({"type":"support.ready","accountId":"a","maxSessions":1,"signedIn":"true"})",
        R"({"type":"session.started","requestId":"r","sessionId":"s","deviceId":"d","deviceName":"n","platform":"windows","iceServers":[],"expiresAt":"2025-02-30T00:00:00Z"})",
        // signalling payloads
        R"({"type":"signal","sessionId":"s-1","payload":{"kind":"pranswer","sdp":"v=0"}})",
        R"({"type":"signal","sessionId":"s-1","payload":{"kind":"Offer","sdp":"v=0"}})",
        R"({"type":"signal","sessionId":"s-1","payload":{"sdp":"v=0"}})",
        R"({"type":"signal","sessionId":"s-1","payload":{"kind":"offer"}})",
        R"({"type":"signal","sessionId":"s-1","payload":{"kind":"ice","sdpMid":"0"}})",
        R"({"type":"signal","sessionId":"s-1","payload":{"kind":"ice","candidate":"c","sdpMid":0}})",
        R"({"type":"signal","sessionId":"s-1","payload":{"kind":"ice","candidate":"c","sdpMLineIndex":0.5}})",
        R"({"type":"signal","sessionId":"s-1","payload":"offer"})",
        R"({"type":"signal","sessionId":"s-1"})",
        // integers: fractions, strings, out of range
        R"({"type":"device.register","protocol":2.0,"deviceId":"d","deviceSecret":"s","name":"n","platform":"windows"})",
        R"({"type":"device.register","protocol":"2","deviceId":"d","deviceSecret":"s","name":"n","platform":"windows"})",
        R"({"type":"device.register","protocol":1e30,"deviceId":"d","deviceSecret":"s","name":"n","platform":"windows"})",
        R"({"type":"device.register","protocol":2147483648,"deviceId":"d","deviceSecret":"s","name":"n","platform":"windows"})",
        R"({"type":"session.rating","sessionId":"s-1","stars":4.0})",
        R"({"type":"session.rating","sessionId":"s-1","stars":-2147483649})",
        R"({"type":"session.rating","sessionId":"s-1"})",
        R"({"type":"session.stats","sessionId":"s-1","rttMs":1.5})",
        R"({"type":"session.stats","sessionId":"s-1","rttMs":9223372036854775808})",
        R"({"type":"session.stats","sessionId":"s-1","width":4294967296})",
        R"({"type":"session.stats","sessionId":"s-1","lossPct":"0.5"})",
        R"({"type":"session.rejected","requestId":"r","reason":"x","retryAfterSeconds":true})",
        // platforms where one is required
        R"({"type":"device.register","protocol":2,"deviceId":"d","deviceSecret":"s","name":"n","platform":"Windows"})",
        R"({"type":"device.register","protocol":2,"deviceId":"d","deviceSecret":"s","name":"n"})",
        R"({"type":"session.started","requestId":"r","sessionId":"s","deviceId":"d","deviceName":"n","platform":"linux","iceServers":[]})",
        // lists
        R"({"type":"device.register","protocol":2,"deviceId":"d","deviceSecret":"s","name":"n","platform":"windows","features":"stats"})",
        R"({"type":"support.hello","protocol":2,"client":"windows","features":["stats",1]})",
        R"({"type":"session.incoming","sessionId":"s","accountId":"a"})",
        R"({"type":"session.incoming","sessionId":"s","accountId":"a","iceServers":{}})",
        R"({"type":"session.incoming","sessionId":"s","accountId":"a","iceServers":[{"username":"u"}]})",
        R"({"type":"session.incoming","sessionId":"s","accountId":"a","iceServers":[{"urls":"stun:x"}]})",
        R"({"type":"session.incoming","sessionId":"s","accountId":"a","iceServers":["stun:x"]})",
        R"({"type":"session.limit","sessionId":"s","iceServers":[{"urls":[1]}]})",
        R"({"type":"devices"})",
        R"({"type":"devices","devices":{}})",
        R"({"type":"devices","devices":[{"deviceId":"d"}]})",
        R"({"type":"devices","devices":[{"deviceId":"d","name":"n","online":"yes"}]})",
        R"({"type":"devices","devices":[{"deviceId":"d","name":"n","platform":7}]})",
        // the one portal flag that must be a boolean
        R"({"type":"session.incoming","sessionId":"s","accountId":"a","tarvoByCode":"yes","iceServers":[]})",
    };
    for (const char* text : cases) {
        // The pointer itself is compared, so a row that does yield a message fails whatever its
        // class.
        EXPECT_EQ(read(text), nullptr) << text;
    }
}

// The counterpart of the rejecting table: here a missing, null or odd value in certain fields
// costs just that field. Which fields are lenient is decided per message, so "true" as a string is
// read as false for approvalRequired, yet rejects support.ready when it stands in signedIn.
TEST(ProtocolMessage, LenientFieldsReadAsTheirDefaults) {
    // The type stands last and an unknown key follows it, so neither the order of fields nor extra
    // ones may matter when reading.
    auto incoming = readAs<SessionIncoming>(
        R"({"sessionId":"s","accountId":"a","approvalRequired":"true","tarvoSession":1,"tarvoByCode":null,"tarvoConsent":"signed","iceServers":[],"type":"session.incoming","extra":{}})");
    ASSERT_TRUE(incoming);
    EXPECT_FALSE(incoming->signedIn);
    EXPECT_FALSE(incoming->approvalRequired);
    EXPECT_FALSE(incoming->tarvoSession);
    EXPECT_EQ(incoming->tarvoByCode, std::nullopt);
    EXPECT_EQ(incoming->tarvoConsent, std::nullopt);
    EXPECT_EQ(incoming->expiresAt, std::nullopt);
    // Writing back shows which defaults are sent. signedIn appears as false and expiresAt as null,
    // while the unset approval, session, by-code and consent fields are left out.
    EXPECT_EQ(
        incoming->toJson().dump(),
        R"({"type":"session.incoming","sessionId":"s","accountId":"a","signedIn":false,"expiresAt":null,"iceServers":[]})");

    auto limit =
        readAs<SessionLimit>(R"({"type":"session.limit","sessionId":"s","expiresAt":null})");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->expiresAt, std::nullopt);
    // An absent server list stays unset and does not become an empty list, so a receiver can tell
    // "not mentioned" from "none". In session.incoming the same absence rejects the message.
    EXPECT_EQ(limit->iceServers, std::nullopt);

    // Dereferenced without an assertion: if either error message stopped being readable, the test
    // would crash instead of reporting a failure.
    EXPECT_EQ(readAs<ErrorMessage>(R"({"type":"error","code":"banned"})")->message, "");
    EXPECT_EQ(readAs<ErrorMessage>(R"({"type":"error","code":"banned","message":null})")->message,
              "");

    // No client is given, which reads as "app", and a null feature list reads as an empty one. A
    // features value that is a string rejects the message.
    auto reg = readAs<DeviceRegister>(
        R"({"type":"device.register","protocol":2,"deviceId":"d","deviceSecret":"s","name":"n","platform":"windows","features":null})");
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->client, "app");
    EXPECT_TRUE(reg->features.empty());

    // In a device list an unknown platform name costs just the platform, so one such entry does
    // not hide the others. Where a platform is required, as in device.register, the same kind of
    // name rejects the message, and a platform that is not a string rejects it in the list as
    // well.
    auto devices = readAs<DevicesMessage>(
        R"({"type":"devices","devices":[{"deviceId":"d","name":"n","platform":"linux"},{"deviceId":"e","name":"m","platform":"windows","online":null}]})");
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->devices.size(), 2u);
    EXPECT_EQ(devices->devices[0].platform, std::nullopt);
    EXPECT_FALSE(devices->devices[0].online);
    EXPECT_EQ(devices->devices[1].platform, DevicePlatform::windows);

    EXPECT_EQ(
        readAs<SessionRejected>(
            R"({"type":"session.rejected","requestId":"r","reason":"x","retryAfterSeconds":null})")
            ->retryAfterSeconds,
        std::nullopt);
}

// The nesting limit applies to the consent alone. The session message around it must still be
// readable, with the consent unset as if it had not been sent.
TEST(ProtocolMessage, DropsAnAbsurdlyNestedConsentInsteadOfOverflowingTheStack) {
    // Builds a consent whose "x" holds arrays nested to the given depth; a depth of 3 gives
    // {"x":[[[]]]}, the value compared at the end.
    auto withConsent = [](std::size_t depth) {
        return R"({"type":"session.incoming","sessionId":"s","accountId":"a","iceServers":[],"tarvoConsent":{"x":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    // Copying or writing a JSON value recurses once per level, so 200000 levels could exhaust the
    // stack if the consent were kept.
    auto deep = readAs<SessionIncoming>(withConsent(200000));
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->tarvoConsent, std::nullopt);

    // Moderate nesting must survive unchanged, which shows that the limit does not simply refuse
    // nested values.
    auto shallow = readAs<SessionIncoming>(withConsent(3));
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->tarvoConsent, Json::parse(R"({"x":[[[]]]})"));
}

// Looks at the values inside the objects, which the round trip cannot show: text that comes back
// the same might still have been understood wrongly.
TEST(ProtocolMessage, ReadsFieldValuesIntoTheirTypes) {
    auto code = readAs<DeviceCode>(
        R"({"type":"device.code","code":"042042","expiresAt":"2025-03-01T12:30:00+03:00"})");
    ASSERT_TRUE(code);
    // The code is a string throughout, so its leading zero is kept.
    EXPECT_EQ(code->code, "042042");
    // The offset is taken off on reading: 12:30 at +03:00 is 09:30 UTC.
    EXPECT_EQ(code->expiresAt, utc(2025, 3, 1, 9, 30));
    // Written back in UTC.
    EXPECT_EQ(code->toJson()["expiresAt"], "2025-03-01T09:30:00.000Z");

    auto incoming = readAs<SessionIncoming>(
        R"({"type":"session.incoming","sessionId":"s","accountId":"tarvo:ivan","signedIn":true,"tarvoByCode":true,"tarvoConsent":{"userId":7},"expiresAt":"2025-03-01T09:40:00.123456Z","iceServers":[{"urls":["turn:t"],"username":"u","credential":"c"}]})");
    ASSERT_TRUE(incoming);
    EXPECT_TRUE(incoming->signedIn);
    EXPECT_EQ(incoming->tarvoByCode, true);
    EXPECT_EQ(incoming->tarvoConsent, Json::parse(R"({"userId":7})"));
    EXPECT_EQ(incoming->expiresAt, utc(2025, 3, 1, 9, 40, 123456us));
    EXPECT_EQ(incoming->iceServers, (std::vector<IceServer>{{{"turn:t"}, "u", "c"}}));

    // rttMs holds the largest 64-bit integer, the last value before the rejected one in the table
    // above. A fractional field accepts a whole number, so lossPct 3 reads as 3.0, although an
    // integer field refuses 2.0. The height of -1 passes because reading checks the type and not
    // whether the size makes sense.
    auto stats = readAs<SessionStats>(
        R"({"type":"session.stats","sessionId":"s","rttMs":9223372036854775807,"lossPct":3,"fps":14.5,"height":-1})");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->rttMs, INT64_MAX);
    EXPECT_EQ(stats->lossPct, 3.0);
    EXPECT_EQ(stats->fps, 14.5);
    EXPECT_EQ(stats->height, -1);
    EXPECT_EQ(stats->width, std::nullopt);

    auto signal = readAs<SignalMessage>(
        R"({"type":"signal","sessionId":"s","payload":{"kind":"ice","candidate":"c","sdpMLineIndex":1}})");
    ASSERT_TRUE(signal);
    // ice() gives a pointer that is dereferenced next, so the kind of payload has to be settled
    // first.
    ASSERT_NE(signal->payload.ice(), nullptr);
    // An absent sdpMid reads as unset, the same as the null in the round-trip table.
    EXPECT_EQ(*signal->payload.ice(), (IcePayload{"c", std::nullopt, 1}));
    EXPECT_EQ(signal->payload.kind(), "ice");

    // These two kinds carry no data, so reading them must return the one shared instance. The
    // comparison is of pointers, and an extra field makes no difference.
    EXPECT_EQ(read(R"({"type":"devices.list"})"), DevicesList::instance());
    EXPECT_EQ(read(R"({"type":"device.blocked","extra":1})"), DeviceBlocked::instance());
}

// Starts from objects built in code, which can hold states that reading never produces, such as
// half an identity or a figure that is not finite. The expected texts spell out protocol 2 and the
// feature lists, so a change to kProtocolVersion, kSupportFeatures or kDeviceFeatures has to be
// repeated here.
TEST(ProtocolMessage, WritesWhatTheSenderBuilt) {
    EXPECT_EQ(
        SignalMessage("s", IcePayload{"candidate:1", std::nullopt, std::nullopt}).toJson().dump(),
        R"({"type":"signal","sessionId":"s","payload":{"kind":"ice","candidate":"candidate:1","sdpMid":null,"sdpMLineIndex":null}})");

    // Half an install identity is not written.
    EXPECT_EQ(
        SupportHello(kProtocolVersion, "windows", std::nullopt, "i-1", std::nullopt,
                     kSupportFeatures)
            .toJson()
            .dump(),
        R"({"type":"support.hello","protocol":2,"client":"windows","features":["stats","rating","limit_update","ban"]})");

    EXPECT_EQ(
        DeviceRegister(kProtocolVersion, "d", "s", "n", DevicePlatform::windows, "app",
                       kDeviceFeatures)
            .toJson()
            .dump(),
        R"({"type":"device.register","protocol":2,"deviceId":"d","deviceSecret":"s","name":"n","platform":"windows","client":"app","features":["stats","rating","limit_update","ban","tarvo_approval","tarvo_by_code","tarvo_consent_v1","manual_capture"]})");

    // The extra 1500 ns are 1.5 microseconds and come out as .000001, so the time is cut to whole
    // microseconds and not rounded up to .000002. Three decimals are not enough for it, so six are
    // written.
    SessionIncoming incoming({
        .sessionId = "s",
        .accountId = "a",
        .signedIn = true,
        .expiresAt = utc(2025, 3, 1, 9, 40) + 1500ns,
    });
    EXPECT_EQ(
        incoming.toJson().dump(),
        R"({"type":"session.incoming","sessionId":"s","accountId":"a","signedIn":true,"expiresAt":"2025-03-01T09:40:00.000001Z","iceServers":[]})");

    // A figure that is not a number is left out, not sent as null.
    EXPECT_EQ(SessionStats({.sessionId = "s",
                            .rttMs = 40,
                            .lossPct = std::nan(""),
                            .bitrateOutKbps = 900,
                            .fps = INFINITY})
                  .toJson()
                  .dump(),
              R"({"type":"session.stats","sessionId":"s","rttMs":40,"bitrateOutKbps":900})");
}

TEST(SignalPayload, SaysWhyAPayloadIsUnreadable) {
    // The same string is passed to all three calls. Each failure must replace the earlier text, or
    // the second comparison would see both messages.
    std::string error;
    EXPECT_EQ(SignalPayload::fromJson(Json::parse(R"({"kind":"pranswer","sdp":"v=0"})"), &error),
              std::nullopt);
    EXPECT_EQ(error, "unknown signal kind pranswer");
    EXPECT_EQ(SignalPayload::fromJson(Json::parse(R"({"sdp":"v=0"})"), &error), std::nullopt);
    // A payload without a kind is reported like an unknown one, with an empty name after the final
    // space.
    EXPECT_EQ(error, "unknown signal kind ");
    // Just the refusal is pinned for a payload that is not an object; the wording of its error is
    // left open.
    EXPECT_EQ(SignalPayload::fromJson(Json::parse(R"([])"), &error), std::nullopt);
}

// No trimming and no change of case takes place, so "windows " and "Windows" are both unknown.
TEST(DevicePlatform, ParsesOnlyTheExactMemberName) {
    struct Case {
        const char* text;
        std::optional<DevicePlatform> expected;
    } cases[] = {
        {"windows", DevicePlatform::windows},
        {"android", DevicePlatform::android},
        {"Windows", std::nullopt},
        {"windows ", std::nullopt},
        {"", std::nullopt},
        {"ios", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DevicePlatform::parse(c.text), c.expected) << c.text;
    }
    // name() must give the same lower-case word that parse accepts, since that word is what goes
    // on the wire.
    EXPECT_EQ(DevicePlatform(DevicePlatform::android).name(), "android");
}

// A broker writes a far date for "no limit"; the clock ends in 2262 and starts in 1677.
TEST(ProtocolMessage, TimestampsBeyondTheClockReadAsItsEnds) {
    using lumora::core::WallTime;
    // The clock counts nanoseconds in a signed 64-bit number, which reaches about 292 years either
    // side of 1970. Converting the year 9999 directly would overflow, so the reader has to stop at
    // the end of the range.
    auto limit = readAs<SessionLimit>(
        R"({"type":"session.limit","sessionId":"s","expiresAt":"9999-12-31T23:59:59.999Z"})");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->expiresAt, WallTime::max());
    // Such a date sets no limit of its own: only the receiver's cap counts.
    const WallTime now = utc(2025, 3, 1, 9, 30);
    // The expiry lies over 230 years after now and the cap is ten minutes, so the nearer of the
    // two decides. The clock's maximum minus a time after 1970 does not overflow.
    EXPECT_EQ(lumora::core::Deadline(*limit->expiresAt, minutes(10), now).total(), minutes(10));

    // Taking off the 14 hours moves the date into 9998, still far outside the range, so an offset
    // must not disturb the clamping.
    auto code = readAs<DeviceCode>(
        R"({"type":"device.code","code":"042042","expiresAt":"9999-01-01T00:00:00+14:00"})");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->expiresAt, WallTime::max());

    auto devices = readAs<DevicesMessage>(
        R"({"type":"devices","devices":[{"deviceId":"d","name":"n","lastSessionAt":"0001-01-01"}]})");
    ASSERT_TRUE(devices);
    // The lower end is treated the same way, here for a date without a time of day, which is read
    // as a timestamp too.
    EXPECT_EQ(devices->devices.at(0).lastSessionAt, WallTime::min());

    // Still a timestamp, or nothing.
    EXPECT_FALSE(read(R"({"type":"device.code","code":"1","expiresAt":"9999-13-01T00:00:00Z"})"));
    // Clamping is for well-formed dates alone. A thirteenth month or a five-digit year is no
    // timestamp, and since device.code requires one, the whole message is refused.
    EXPECT_FALSE(read(R"({"type":"device.code","code":"1","expiresAt":"10000-01-01T00:00:00Z"})"));
}

TEST(ProtocolMessage, TheDevicesOwnSystemFollowsTheCommonKeysAndReadsBack) {
    const DeviceRegister reg(kProtocolVersion, "d", "s", "n", DevicePlatform::windows, "app", {},
                             "linux");
    EXPECT_EQ(
        reg.toJson().dump(),
        R"({"type":"device.register","protocol":2,"deviceId":"d","deviceSecret":"s","name":"n","platform":"windows","client":"app","features":[],"os":"linux"})");
    EXPECT_EQ(readAs<DeviceRegister>(reg.toJson().dump())->os, "linux");

    const SessionStarted started("r", "s", "d", "n", DevicePlatform::windows, {}, std::nullopt,
                                 "old", "linux");
    EXPECT_EQ(
        started.toJson().dump(),
        R"({"type":"session.started","requestId":"r","sessionId":"s","deviceId":"d","deviceName":"n","platform":"windows","iceServers":[],"expiresAt":null,"resumes":"old","os":"linux"})");
    EXPECT_EQ(readAs<SessionStarted>(started.toJson().dump())->os, "linux");

    const DeviceEntry entry{"d", "n", DevicePlatform::windows, true, std::nullopt, "linux"};
    EXPECT_EQ(
        entry.toJson().dump(),
        R"({"deviceId":"d","name":"n","platform":"windows","online":true,"lastSessionAt":null,"os":"linux"})");
    EXPECT_EQ(DeviceEntry::fromJson(entry.toJson()), entry);
    // From a peer that does not know the key: nothing, and nothing written back.
    auto older = readAs<SessionStarted>(
        R"({"type":"session.started","requestId":"r","sessionId":"s","deviceId":"d","deviceName":"n","platform":"windows","iceServers":[]})");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->os, std::nullopt);
    EXPECT_EQ(older->toJson().dump().find("\"os\""), std::string::npos);
}
