#include <gtest/gtest.h>

#include "app/protocol/consent_offer.h"
#include "tests/device/device_fixture.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::device;
using namespace lumora::device::testing;

namespace {

// approvalWho() strips the "tarvo:" prefix, so the prompt shows this account as "ivan".
const std::string kStaff = "tarvo:ivan";
const std::string kScope = "bound:0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";

// Milliseconds since the epoch, the unit of issuedAt and of both times in a stored entry.
std::int64_t epochMs(core::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The offer as the broker writes it, with the given (possibly invalid) user id value.
Json offerJson(const std::string& sessionId, const Json& userId, const std::string& scope,
               std::int64_t issuedAt, const std::string& account = kStaff) {
    // A user id that is not an integer, such as "7" in quotes, cannot be signed as a number;
    // reading it with get() would throw. The signature then covers 0 while the offer still carries
    // the bad value.
    const std::int64_t signedUser = userId.is_number_integer() ? userId.get<std::int64_t>() : 0;
    const std::string signature = protocol::consentSignature(
        protocol::consentKey(DeviceRig::kSecret), {DeviceRig::kDeviceId, sessionId, account},
        signedUser, scope, issuedAt);
    return Json{
        {"userId", userId}, {"scope", scope}, {"issuedAt", issuedAt}, {"signature", signature}};
}

// By default an offer that verifies. The signature covers session, account, user, scope and time,
// so a test that changes one of those must sign again; resumes and tarvoSession lie outside it and
// can be changed freely.
Incoming portal(const std::string& sessionId, std::int64_t issuedAt, std::int64_t userId = 7) {
    Incoming f;
    f.accountId = kStaff;
    f.signedIn = true;
    f.tarvoSession = true;
    f.tarvoConsent = offerJson(sessionId, userId, kScope, issuedAt);
    return f;
}

// One outbound video report; zero bytes and frames stand for a connection on which no picture has
// left yet.
std::vector<rtc::StatsReport> videoSent(double bytes, double frames) {
    return {{"out-1",
             "outbound-rtp",
             1,
             {{"kind", "video"}, {"bytesSent", bytes}, {"framesEncoded", frames}}}};
}

class ConsentTest : public ::testing::Test {
public:
    // Public because the lambdas in the case table reach it through a plain ConsentTest reference,
    // which protected access would not allow.
    std::int64_t nowMs() const { return epochMs(rig.clock.now()); }

protected:
    DeviceRig rig;
    void SetUp() override { rig.connect(); }

    // Allows the prompt, lets video flow (or not) and the console report playback.
    void allowAndPlay(bool video = true) {
        // The statistics are set before the connection and the playback report, so the first
        // request they trigger already finds the intended numbers.
        rig.allow();
        rig.peer().setStats(video ? videoSent(50'000, 30) : videoSent(0, 0));
        rig.goLive();
        rig.channel().receive(R"({"t":"screenPlaying"})");
        rig.flush();
    }
    void end() {
        QCoro::waitFor(rig.service->endSession());
        rig.closeRating();
    }
    // A record that was never saved reads as an empty object, so size() and empty() work without a
    // separate check. Text that is not JSON makes parse() throw.
    Json record() { return Json::parse(rig.settings->tarvoConsent().value_or("{}")); }
    // False both for a session that skipped the prompt and for no session at all; a test that
    // expects a skip has to check the session as well.
    bool prompted() const {
        return rig.service->session() && rig.service->session()->approval != nullptr;
    }
};

}  // namespace

TEST_F(ConsentTest, AllowedOfferIsRememberedOnceVideoFlowsAndThenSkipsThePrompt) {
    rig.incoming("s1", portal("s1", nowMs()));
    ASSERT_TRUE(prompted());
    EXPECT_EQ(rig.approval().who, "ivan");
    EXPECT_TRUE(rig.approval().consentOffered);
    EXPECT_TRUE(rig.approval().portalSession);

    // The steps of allowAndPlay() written out, so that the control messages can be checked and
    // time can pass between approval and connection.
    rig.allow();
    rig.peer().setStats(videoSent(50'000, 30));
    rig.channel().setState(rtc::DataChannelState::Open);
    const auto opened = rig.controlSent();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], protocol::Control::confirmPlayback());
    // Separates the verification from the connection. The offer was issued ten minutes ago by now,
    // so an entry that kept the bare issuedAt would be 600'000 ms short of nowMs() and fail the
    // check on entry[1].
    rig.advance(10min);
    rig.peer().setConnectionState(rtc::PeerConnectionState::Connected);
    rig.flush();
    EXPECT_TRUE(record().empty()) << "connected alone proves nothing";
    rig.channel().receive(R"({"t":"screenPlaying"})");
    rig.flush();

    const Json stored = record();
    ASSERT_EQ(stored.size(), 1u);
    const Json entry = stored.begin().value();
    EXPECT_EQ(entry[0], nowMs()) << "approved at the connection time";
    EXPECT_EQ(entry[1], nowMs()) << "issuedAt plus the time from verification to connection";
    EXPECT_FALSE(rig.service->session()->consent) << "remembered once";
    end();

    // 23 hours are 82'800'000 ms, inside the window of 86'400'000 ms, so the entry still counts.
    rig.advance(23h);
    const int raises = rig.windows.raises;
    rig.incoming("s2", portal("s2", nowMs()));
    EXPECT_FALSE(prompted());
    // Without this check a dropped session would also pass as "not prompted".
    ASSERT_NE(rig.service->session(), nullptr);
    EXPECT_TRUE(rig.service->session()->accepted);
    EXPECT_EQ(rig.sent("signal").back()["payload"]["kind"], "offer");
    EXPECT_EQ(rig.windows.raises, raises + 1) << "the window still comes to the front";
    end();
    EXPECT_EQ(rig.leftOver(), "nothing open");
}

// An expected consentOffered of false means the offer itself was refused; true means it was
// accepted but the remembered entry does not cover it. The user is asked in both cases.
TEST_F(ConsentTest, OffersThatMustPromptAnyway) {
    struct Case {
        const char* name;
        std::function<Incoming(ConsentTest&)> make;
        bool consentOffered;
    };
    // Each runs after a consent for user 7 was remembered at the start.
    const Case cases[] = {
        {"resumed session",
         [](ConsentTest& t) {
             Incoming f = portal("s2", t.nowMs());
             f.resumes = "s1";
             return f;
         },
         false},
        {"wrong signature",
         [](ConsentTest& t) {
             Incoming f = portal("s2", t.nowMs());
             (*f.tarvoConsent)["signature"] = std::string(64, 'a');
             return f;
         },
         false},
        {"signed for another session",
         [](ConsentTest& t) {
             Incoming f = portal("s2", t.nowMs());
             // The session id appears only inside the signature, so this offer looks the same as a
             // valid one for s2 and fails on the signature alone.
             f.tarvoConsent = offerJson("s9", 7, kScope, t.nowMs());
             return f;
         },
         false},
        {"issued before the anchor",
         [](ConsentTest& t) { return portal("s2", t.nowMs() - 60'000 - 1); }, true},
        {"another staff member", [](ConsentTest& t) { return portal("s2", t.nowMs(), 8); }, true},
        {"not a portal session",
         [](ConsentTest& t) {
             Incoming f = portal("s2", t.nowMs());
             f.tarvoSession = false;
             return f;
         },
         false},
    };
    for (const auto& c : cases) {
        DeviceRig& r = rig;
        r.incoming("s1", portal("s1", nowMs()));
        allowAndPlay();
        ASSERT_EQ(record().size(), 1u);
        end();
        // Moves the clock 60'000 ms past the first consent. The row that subtracts 60'000 + 1
        // therefore lands one millisecond before the first offer's issue time.
        r.advance(1min);
        r.incoming("s2", c.make(*this));
        EXPECT_TRUE(prompted()) << c.name;
        // approval() reports a failure of its own when no prompt is open, so it is read only after
        // the check above has passed.
        if (prompted()) {
            EXPECT_EQ(r.approval().consentOffered, c.consentOffered) << c.name;
        }
        end();
        // Clears the stored record; otherwise an entry from this row would still be there for the
        // next one.
        ASSERT_TRUE(r.settings->saveConsent(std::nullopt, std::nullopt));  // start afresh
    }
    EXPECT_EQ(rig.leftOver(), "nothing open");
}

TEST_F(ConsentTest, EntryOlderThanADayIsIgnoredAndDroppedAtTheNextRemember) {
    rig.incoming("s1", portal("s1", nowMs(), 7));
    allowAndPlay();
    end();
    // One hour beyond the 24-hour window, so the stored entry no longer spares the prompt although
    // user and scope are the same.
    rig.advance(25h);
    rig.incoming("s2", portal("s2", nowMs(), 7));
    EXPECT_TRUE(prompted());
    // A refusal stores nothing, so the old entry is still untouched when s3 arrives.
    rig.allow(false);
    rig.incoming("s3", portal("s3", nowMs(), 8));
    allowAndPlay();
    const Json stored = record();
    // One entry is left, and its time below is the current one, so the entry from 25 hours ago is
    // gone.
    ASSERT_EQ(stored.size(), 1u) << stored.dump();
    EXPECT_EQ(stored.begin().value()[0], nowMs());
    end();
}

TEST_F(ConsentTest, NothingIsRememberedWithoutVideoOrAfterARevocation) {
    // No frames in six statistics rounds.
    rig.incoming("s1", portal("s1", nowMs()));
    allowAndPlay(false);
    // Six steps of 350 ms, 2.1 s in all, with every report still at zero frames.
    for (int i = 0; i < 6; ++i) {
        rig.advance(350ms);
    }
    EXPECT_TRUE(record().empty());
    EXPECT_TRUE(rig.service->session()->consent) << "still waiting for nothing, harmlessly";
    end();
    // Also shows that waiting for video leaves no timer behind once the session has ended.
    EXPECT_EQ(rig.leftOver(), "nothing open");

    // Revoked between the verification and the connection.
    rig.incoming("s2", portal("s2", nowMs()));
    rig.allow();
    // Clearing the record counts as the revocation. Everything after it matches a session that
    // would be remembered, so only this call can keep the record empty.
    ASSERT_TRUE(rig.settings->saveConsent(std::nullopt, std::nullopt));
    rig.peer().setStats(videoSent(50'000, 30));
    rig.goLive();
    rig.channel().receive(R"({"t":"screenPlaying"})");
    rig.flush();
    EXPECT_TRUE(record().empty());
    end();
    rig.incoming("s3", portal("s3", nowMs()));
    EXPECT_TRUE(prompted());
    end();
}

TEST_F(ConsentTest, BrokenConnectionForgetsTheConsentToConfirm) {
    rig.incoming("s1", portal("s1", nowMs()));
    rig.allow();
    rig.peer().setStats(videoSent(50'000, 30));
    rig.goLive();
    // The break comes after the connection but before the playback report. Video statistics and
    // report are both good, so the consent must already have been given up here.
    rig.peer().setConnectionState(rtc::PeerConnectionState::Disconnected);
    rig.channel().receive(R"({"t":"screenPlaying"})");
    rig.flush();
    EXPECT_TRUE(record().empty());
    end();
}

TEST_F(ConsentTest, CorruptRecordReadsAsEmptyAndIsReplacedWhole) {
    // The second is a number no type holds, which the JSON reader reports as no syntax error.
    int n = 0;
    for (const char* corrupt : {"{not json", R"({"e":[1767221940e54424,1,"c"]})"}) {
        SCOPED_TRACE(corrupt);
        const std::string id = "s" + std::to_string(++n);
        ASSERT_TRUE(rig.settings->saveConsent(corrupt, std::nullopt));
        rig.incoming(id, portal(id, nowMs()));
        EXPECT_TRUE(prompted());
        allowAndPlay();
        EXPECT_EQ(record().size(), 1u);
        end();
    }
}

TEST(TarvoConsentTest, OfferFieldBounds) {
    core::FakeClock clock;
    QTemporaryDir dir;
    auto prefs = platform::PreferenceStore::createAt(dir.filePath("p.ini").toStdString());
    settings::AppSettings appSettings(
        *prefs, settings::AppSettings::consentFileIn(dir.path().toStdString()));
    // The same id and secret that offerJson() signs with, so for integer user ids the signature is
    // right and only the field under test decides.
    const settings::InstallIdentity identity{DeviceRig::kDeviceId, DeviceRig::kSecret};
    const std::int64_t now = epochMs(clock.now());
    struct Case {
        Json userId;
        std::string scope;
        std::int64_t issuedAt;
        bool valid;
    };
    // User ids run from 1 to 2147483647 and issue times from above 0 to 8'640'000'000'000'000 ms.
    // Scopes are case-sensitive: "free:initial", or "free:" or "bound:" with a full lower-case
    // UUID. The largest time lies far ahead of the clock and still verifies, so verify() checks
    // the range and leaves freshness to _current().
    const Case cases[] = {
        {7, "free:initial", now, true},
        {7, "FREE:INITIAL", now, false},
        {7, "free:0F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A", now, false},
        {7, "free:0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a", now, true},
        {7, "bound:0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1", now, false},
        {7, "other:0f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a", now, false},
        {1, kScope, now, true},
        {2147483647, kScope, now, true},
        {0, kScope, now, false},
        {2147483648LL, kScope, now, false},
        {"7", kScope, now, false},
        {7, kScope, 0, false},
        {7, kScope, 8'640'000'000'000'000LL, true},
        {7, kScope, 8'640'000'000'000'001LL, false},
    };
    for (const auto& c : cases) {
        const auto message = protocol::SessionIncoming({
            .sessionId = "s1",
            .accountId = kStaff,
            .signedIn = true,
            .approvalRequired = true,
            .tarvoSession = true,
            .tarvoConsent = offerJson("s1", c.userId, c.scope, c.issuedAt),
        });
        const bool got =
            TarvoConsent::verify(message, identity, DeviceRig::kEndpoint, appSettings, clock.now())
                .has_value();
        EXPECT_EQ(got, c.valid) << c.userId.dump() << " " << c.scope << " " << c.issuedAt;
    }

    // Who may offer: a named staff member, over wss, asking for approval.
    const auto with = [&](const std::string& account, bool approvalRequired,
                          const std::string& endpoint) {
        // The offer is signed for the account under test, so a refusal comes from the form of the
        // account and not from a signature mismatch.
        const auto message = protocol::SessionIncoming({
            .sessionId = "s1",
            .accountId = account,
            .signedIn = true,
            .approvalRequired = approvalRequired,
            .tarvoSession = true,
            .tarvoConsent = offerJson("s1", 7, kScope, now, account),
        });
        return TarvoConsent::verify(message, identity, endpoint, appSettings, clock.now())
            .has_value();
    };
    EXPECT_TRUE(with(kStaff, true, DeviceRig::kEndpoint));
    EXPECT_FALSE(with("tarvo:   ", true, DeviceRig::kEndpoint));
    EXPECT_FALSE(with("ivan", true, DeviceRig::kEndpoint));
    EXPECT_FALSE(with(kStaff, false, DeviceRig::kEndpoint));
    EXPECT_FALSE(with(kStaff, true, "ws://broker.test:8443/ws"));
}

// The first argument is the present, the second the time being judged. An age of exactly one day
// is already too old: day against 1 passes with one millisecond to spare, day + 1 against 1 fails.
// Future times and zero are refused as well.
TEST(TarvoConsentTest, FreshnessWindow) {
    const std::int64_t day = 86'400'000;
    EXPECT_TRUE(TarvoConsent::_current(5000, 1));
    EXPECT_TRUE(TarvoConsent::_current(5000, 5000));
    EXPECT_TRUE(TarvoConsent::_current(day, 1));
    EXPECT_FALSE(TarvoConsent::_current(day + 1, 1));
    EXPECT_FALSE(TarvoConsent::_current(5000, 5001));
    EXPECT_FALSE(TarvoConsent::_current(5000, 0));
}

// The guest label wins over any account name, the prefix is removed only where it is present, and
// a bare prefix leaves an empty name.
TEST(ApprovalWhoTest, GuestOrAccountWithoutThePortalPrefix) {
    EXPECT_EQ(approvalWho("tarvo:ivan", false), "Гость (без входа)");
    EXPECT_EQ(approvalWho("tarvo:ivan", true), "ivan");
    EXPECT_EQ(approvalWho("acc-5", true), "acc-5");
    EXPECT_EQ(approvalWho("tarvo:", true), "");
}

TEST_F(ConsentTest, StatisticsThatHangAreGivenUpAfterTwoSecondsAndTriedAgain) {
    rig.incoming("s1", portal("s1", nowMs()));
    rig.allow();
    rig.peer().setStats(videoSent(50'000, 30));
    rig.goLive();
    // Holding starts after the connection is up, so the count below covers the requests made from
    // the playback report on.
    rig.engine.setHold(rtc::fake::Op::GetStats, true);
    rig.channel().receive(R"({"t":"screenPlaying"})");
    rig.flush();
    ASSERT_EQ(rig.engine.heldCount(), 1u);
    // Two seconds abandon the first request and another 350 ms bring the next attempt; the first
    // stays held in the engine, which makes the count two.
    rig.advance(2s);
    rig.advance(350ms);
    ASSERT_EQ(rig.engine.heldCount(), 2u) << "a second attempt while the first still hangs";
    rig.engine.setHold(false);
    // Both requests are answered now, the abandoned one included, and the record must still hold a
    // single entry.
    rig.engine.releaseHeld();
    rig.flush();
    EXPECT_EQ(record().size(), 1u);
    end();
    EXPECT_EQ(rig.leftOver(), "nothing open");
}
