// What the broker keeps: texts cut to what the protocol needs, bindings, bans, records and
// ratings that outlive a restart, and ids forgotten once they have not been seen for the
// configured time.
#include <gtest/gtest.h>

#include <QTest>

#include "broker/store/open_store.h"
#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

using namespace std::chrono_literals;

// Counts units and not bytes: 100 times "Ж" makes 200 bytes of UTF-8.
std::string repeat(const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += unit;
    }
    return out;
}

// Waits for the next error and takes it off the client's queue, so each call answers for one
// refusal. An error without a code gives an empty string.
std::string errorCode(TestClient& c) {
    return c.expect("error").value("code", "");
}

// The real store, made to fail on demand as a full or broken disk would.
class FailingStore : public store::BrokerStore {
public:
    // Takes over the real store. The broker in turn owns this wrapper, so both end with the
    // broker.
    explicit FailingStore(std::unique_ptr<store::BrokerStore> real) : real_(std::move(real)) {}
    // Read again on each call, so a test can switch it under a running broker and the next store
    // call already follows it.
    bool failing = false;

    // Each override goes through check(), so a failure hits reads and writes alike. A method added
    // to the interface has to do the same, or it would go on working while the store is meant to
    // be broken.
    store::DeviceRecord claimDevice(const store::DeviceRecord& c) override {
        return check()->claimDevice(c);
    }
    void updateDevice(const store::DeviceRecord& r) override { check()->updateDevice(r); }
    store::ConsoleRecord claimConsole(const store::ConsoleRecord& c) override {
        return check()->claimConsole(c);
    }
    void touch(const std::vector<std::string>& d, const std::vector<std::string>& c,
               core::WallTime when) override {
        check()->touch(d, c, when);
    }
    std::optional<store::DeviceRecord> device(const std::string& id) override {
        return check()->device(id);
    }
    std::size_t deviceCount() override { return check()->deviceCount(); }
    std::size_t forgetUnused(core::WallTime before) override {
        return check()->forgetUnused(before);
    }
    std::size_t forgetUnseen(core::WallTime before) override {
        return check()->forgetUnseen(before);
    }
    std::vector<store::DeviceRecord> devicesOf(const std::string& a) override {
        return check()->devicesOf(a);
    }
    void banDevice(const std::string& id) override { check()->banDevice(id); }
    void banAddress(const std::string& a) override { check()->banAddress(a); }
    std::set<std::string> bannedDevices() override { return check()->bannedDevices(); }
    std::set<std::string> bannedAddresses() override { return check()->bannedAddresses(); }
    void addSession(const store::SessionRecord& r,
                    const std::optional<std::string>& account) override {
        check()->addSession(r, account);
    }
    std::optional<store::SessionRecord> session(const std::string& id) override {
        return check()->session(id);
    }
    void saveFigures(const std::vector<store::FiguresUpdate>& u) override {
        check()->saveFigures(u);
    }
    bool saveRating(const std::string& id, store::Side side, int stars) override {
        return check()->saveRating(id, side, stars);
    }

private:
    // Throws before anything is passed on, so a failed call leaves the real store unchanged. The
    // pointer it gives is only borrowed for that one call.
    store::BrokerStore* check() {
        if (failing) {
            throw store::StoreError("disk I/O error");
        }
        return real_.get();
    }
    std::unique_ptr<store::BrokerStore> real_;
};

// Texts that are only shown or recorded get shortened, while ids are compared and so must be
// refused when they are too long.
TEST(BrokerState, StoredTextsAreCutToWhatTheProtocolNeeds) {
    BrokerHarness h(40);
    auto device = h.client();
    device->send(protocol::DeviceRegister(2, "dev-long", "s", repeat("Ж", 150),
                                          protocol::DevicePlatform::windows, "app", {},
                                          repeat("linux", 20)));
    device->expect("device.registered");
    const std::string code = device->expect("device.code").value("code", "");
    auto console = h.console("sup-long");
    const auto opened = h.open(*console, *device, code);
    // The name is cut by characters: 150 letters become 100, which is 200 bytes, and no letter is
    // split.
    EXPECT_EQ(opened.started.value("deviceName", ""), repeat("Ж", 100));
    // 32 characters hold six whole "linux" and the "li" of the seventh.
    EXPECT_EQ(opened.started.value("os", ""), repeat("linux", 20).substr(0, 32));

    device->send(protocol::SessionStats(
        {.sessionId = opened.id(), .rttMs = 20, .path = repeat("relay", 10000)}));
    // Statistics are not answered, so there is no message to wait for.
    QTest::qWait(200);
    const auto figures = h.broker->stats(opened.id());
    ASSERT_TRUE(figures && figures->device);
    // Sixteen characters are kept: three times "relay" and an "r". Taking up to 20 for the
    // comparison makes a longer stored text fail.
    EXPECT_EQ(figures->device->value("path", "").substr(0, 20), "relayrelayrelayr");

    // Ids are not cut (that would make them someone else's): too long is refused.
    const std::string longId(101, 'i');
    auto d2 = h.client();
    d2->send(BrokerHarness::registration(longId, "s"));
    EXPECT_EQ(errorCode(*d2), "unauthorized");
    auto c2 = h.client();
    c2->send(protocol::SupportHello(2, "windows", std::nullopt, longId, "s", {}));
    EXPECT_EQ(errorCode(*c2), "unauthorized");
    console->send(protocol::SessionConnect(longId, code));
    // The console already has a session with this device, yet the answer is not already_connected:
    // the length of the request id is checked first.
    EXPECT_EQ(console->expect("session.rejected").value("reason", ""), "unavailable");
}

// Fills the store through one broker, restarts on the same database and asks for everything again:
// first the refusals, then the figures, ratings and device list.
TEST(BrokerState, ARestartKeepsBindingsBansRecordsAndRatings) {
    BrokerHarness h(41, [](BrokerConfig& c) { c.portalTokens = {{"tok", {"ivan", 7}}}; });
    std::string code;
    auto device = h.device("dev-a", "secret-a", &code);
    // The client is dropped at once, but the id stays claimed, and the ban further down applies to
    // a known device that is offline.
    h.device("dev-bad", "s");
    // The portal token signs the console in. The session is then recorded under that account,
    // which the device list after the restart depends on.
    auto console = h.console("sup-a", "tok");
    const std::string id = h.open(*console, *device, code).id();
    const protocol::SessionStats stats({.sessionId = id, .rttMs = 30, .lossPct = 0.5});
    device->send(stats);
    device->send(protocol::SessionRating(id, 4));
    // Messages on one link are handled in order, so this answer also shows that the statistics
    // sent just before have been taken in.
    device->expect("session.rating_saved");
    h.broker->banDevice("dev-bad");
    h.broker->banAddress(QHostAddress("10.9.8.7"));
    device.reset();
    console.reset();

    h.restart();
    auto squatter = h.client();
    squatter->send(BrokerHarness::registration("dev-a", "secret-b"));
    EXPECT_EQ(errorCode(*squatter), "unauthorized");
    auto borrower = h.client();
    borrower->send(protocol::SupportHello(2, "windows", std::nullopt, "sup-a", "other", {}));
    EXPECT_EQ(errorCode(*borrower), "unauthorized");
    auto banned = h.client();
    banned->send(BrokerHarness::registration("dev-bad", "s"));
    banned->expect("device.registered");
    banned->expect("device.blocked");

    // Only the device has rated so far; the console's side must come back as absent and not as
    // zero stars.
    EXPECT_EQ(h.broker->ratings(id), (SessionRatings{4, std::nullopt}));
    const auto figures = h.broker->stats(id);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->device, stats.body());
    auto back = h.device("dev-a", "secret-a");
    back->send(protocol::SessionRating(id, 1));
    // The rule of one rating per side holds across the restart, because it rests on the stored
    // record and not on memory.
    EXPECT_EQ(errorCode(*back), "already_rated");
    auto again = h.console("sup-a", "tok");
    again->send(protocol::SessionRating(id, 5));
    again->expect("session.rating_saved");
    again->send(*protocol::DevicesList::instance());
    const auto list = again->expectMessage<protocol::DevicesMessage>();
    ASSERT_TRUE(list);
    // Only dev-a had a session with this account; dev-bad registered but was never connected to
    // it, so it is not listed.
    ASSERT_EQ(list->devices.size(), 1u);
    EXPECT_EQ(list->devices[0].deviceId, "dev-a");
    EXPECT_EQ(list->devices[0].name, "PC dev-a");
    EXPECT_TRUE(list->devices[0].online);
    // The clock has not moved since the session, so its time is still the present one.
    EXPECT_EQ(list->devices[0].lastSessionAt, h.clock.now());
}

// Ids expire after 48 hours unseen here. One pair leaves at the start and another stays connected,
// and strangers then try to claim all four ids with new secrets.
TEST(BrokerState, IdsNotSeenForTheSetTimeAreForgotten) {
    BrokerHarness h(42, [](BrokerConfig& c) {
        c.expireUnseenDays = 2;
        // A code that lasts a whole day keeps renewals few while the clock jumps by hours.
        c.codeSeconds = 86400;
    });
    {
        // A session behind it keeps a device for the whole time, not only a day.
        std::string code;
        auto gone = h.device("dev-gone", "s1", &code);
        auto console = h.console("sup-gone");
        h.open(*console, *gone, code);
    }
    auto online = h.device("dev-online", "s1");
    auto console = h.console("sup-online");
    // One hour short of the 48.
    h.clock.advance(47h);
    // Not yet: the old owner still owns it.
    auto early = h.client();
    early->send(BrokerHarness::registration("dev-gone", "s2"));
    // A refused attempt must not count as having seen the device. If it did, the time would start
    // again here and the id would still be held two hours later.
    EXPECT_EQ(errorCode(*early), "unauthorized");
    // 49 hours in total, past the limit, so both ids of the pair that left are free for new
    // secrets.
    h.clock.advance(2h);
    h.device("dev-gone", "s2");
    auto newConsole = h.client();
    newConsole->send(protocol::SupportHello(2, "windows", std::nullopt, "sup-gone", "new", {}));
    newConsole->expect("support.ready");
    // What stayed online is still bound to its owner.
    auto squatter = h.client();
    squatter->send(BrokerHarness::registration("dev-online", "s2"));
    // An open link counts as being seen, even though this device has sent nothing since it
    // registered.
    EXPECT_EQ(errorCode(*squatter), "unauthorized");
    auto borrower = h.client();
    borrower->send(protocol::SupportHello(2, "windows", std::nullopt, "sup-online", "new", {}));
    EXPECT_EQ(errorCode(*borrower), "unauthorized");
}

// Replaces the harness's broker with one whose store can be made to fail. While it fails, each
// request must get an error and leave no trace, so that the same requests work later.
TEST(BrokerState, NothingIsConfirmedThatTheStoreDidNotKeep) {
    BrokerHarness h(43, [](BrokerConfig& c) { c.portalTokens = {{"tok", {"ivan", 7}}}; });
    std::string error;
    auto failing = std::make_unique<FailingStore>(store::openStore(h.config.database, {}, error));
    // Taken before the move, since the unique_ptr is empty afterwards. The object then belongs to
    // the broker, so the reference is good only as long as this broker lives.
    FailingStore& store = *failing;
    // The new broker is built first and the assignment then destroys the old one, so the listening
    // address is free again by the time start() runs.
    h.broker = std::make_unique<Broker>(h.config, h.clock, std::move(failing));
    ASSERT_TRUE(h.broker->start(error)) << error;
    std::string code;
    auto device = h.device("dev-f", "s", &code);
    auto console = h.console("sup-f", "tok");
    const std::string id = h.open(*console, *device, code).id();
    console->send(protocol::SessionEnd(id, std::nullopt));
    device->expect("session.ended");
    // After the session the device gets a new code; it is used below to try to open a second
    // session.
    const std::string fresh = device->expect("device.code").value("code", "");

    store.failing = true;
    device->send(protocol::SessionRating(id, 5));
    EXPECT_EQ(errorCode(*device), "unavailable");
    console->send(*protocol::DevicesList::instance());
    EXPECT_EQ(errorCode(*console), "unavailable");
    console->send(protocol::SessionConnect("r2", fresh));
    // The session cannot be recorded, so it must not open at all. The device hears nothing of the
    // attempt, as the quiet check that follows shows.
    EXPECT_EQ(console->expect("session.rejected").value("reason", ""), "unavailable");
    EXPECT_TRUE(device->quiet());
    auto newcomer = h.client();
    newcomer->send(BrokerHarness::registration("dev-new", "s"));
    EXPECT_EQ(errorCode(*newcomer), "unavailable");
    // A registration that could not be stored also costs the newcomer its link, while the device
    // and console that were already connected keep theirs.
    EXPECT_TRUE(newcomer->waitClosed());
    auto newConsole = h.client();
    newConsole->send(protocol::SupportHello(2, "windows", std::nullopt, "sup-new", "s", {}));
    EXPECT_EQ(errorCode(*newConsole), "unavailable");

    // Once the store works again, so does everything else.
    store.failing = false;
    // The same rating again: had the failed attempt been remembered as given, the answer would now
    // be already_rated.
    device->send(protocol::SessionRating(id, 5));
    device->expect("session.rating_saved");
    h.device("dev-new", "s");
}

}  // namespace
}  // namespace lumora::broker::test
