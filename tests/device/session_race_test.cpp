// Continuations that outlive their session: each one must find its session gone and
// leave the next session alone.
#include <gtest/gtest.h>

#include "core/detached.h"
#include "tests/device/device_fixture.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::device;
using namespace lumora::device::testing;
using rtc::fake::Op;

namespace {

// The host answers "detach" 100 ms late, so every teardown of a session that showed the
// screen is still under way when the test lets the next session arrive.
void slowDetach(DeviceRig& rig) {
    // Methods other than "detach" succeed at once. The delay runs on the rig's clock, so a
    // teardown moves on only when the test advances time. The handler holds the rig by reference
    // and must not outlive it.
    rig.messenger.setMethodHandler(
        "lumora/screen_filter",
        [&rig](std::string method, platform::MethodValue) -> QCoro::Task<platform::MethodResult> {
            if (method == "detach") {
                co_await rig.clock.sleep(100ms);
            }
            co_return platform::MethodResult::success(true);
        });
}

// Brings a session to the point where the console's answer is applied. The last call reads and
// drops the control messages sent on the way, so a test that counts them later sees only what its
// own command caused.
void live(DeviceRig& rig, const std::string& id, const Incoming& fields = {}) {
    rig.startAllowed(id, fields);
    rig.goLive();
    rig.answer(id);
    rig.controlSent();
}

void command(DeviceRig& rig, const std::string& text) {
    rig.channel().receive(text);
    rig.flush();
}

// Ends a session that is still there, then advances far enough for the 100 ms detach and other
// short waits to run out before looking for leftovers.
void finish(DeviceRig& rig) {
    if (rig.service->session()) {
        QCoro::waitFor(rig.service->endSession());
    }
    rig.advance(1s);
    rig.closeRating();
    EXPECT_EQ(rig.leftOver(), "nothing open");
}

}  // namespace

// Sessions with an even number are ended before the next one arrives, odd ones are replaced by it,
// so both ways of dropping a prompt are covered. Every round clicks on all earlier prompts again,
// 780 late clicks over the 40 rounds.
TEST(SessionRaceTest, LateClickOnAReplacedPromptLeavesTheNextPromptOpen) {
    DeviceRig rig;
    rig.connect();
    // Freed prompts' memory is soon handed to later prompts; a click on any earlier
    // prompt must never reach the current one.
    std::vector<std::weak_ptr<PendingApproval>> earlier;
    for (int i = 0; i < 40; ++i) {
        rig.incoming("s" + std::to_string(i));
        for (const auto& old : earlier) {
            // The service must not keep an old prompt alive. An expired weak pointer stays expired
            // even if a new prompt gets the same address, which a raw pointer could not tell
            // apart.
            ASSERT_TRUE(old.expired());
            rig.service->answerApproval(old, true);
        }
        rig.flush();
        ASSERT_NE(rig.service->session(), nullptr);
        ASSERT_NE(rig.service->session()->approval, nullptr) << "session " << i << " approved";
        earlier.push_back(rig.service->session()->approval);
        if (i % 2 == 0) {
            QCoro::waitFor(rig.service->endSession());
        }
    }
    EXPECT_TRUE(rig.engine.peerConnections().empty());
    finish(rig);
}

TEST(SessionRaceTest, RestartPauseOutlivedByItsSessionRestartsNothing) {
    struct Case {
        const char* name;
        std::function<void(DeviceRig&)> end;
    };
    const Case cases[] = {
        {"local end", [](DeviceRig& r) { QCoro::waitFor(r.service->endSession()); }},
        {"replaced", [](DeviceRig& r) { r.incoming("s2"); }},
        {"broker end", [](DeviceRig& r) { r.endByBroker("s1", "support"); }},
    };
    for (const auto& c : cases) {
        DeviceRig rig;
        rig.connect();
        live(rig, "s1");
        command(rig, R"({"t":"reboot"})");
        rig.deliver(protocol::SessionRebooting("s1", rig.clock.now() + 10min).toJson());
        ASSERT_EQ(rig.controlSent().size(), 1u) << c.name;  // "the device restarts"
        // Lands inside the pause between telling the console and restarting. The session then
        // ends, and the full second afterwards gives a leftover continuation time to restart the
        // device if it failed to check.
        rig.advance(100ms);
        c.end(rig);
        rig.advance(1s);
        EXPECT_TRUE(rig.actions.calls.empty()) << c.name;
        EXPECT_FALSE(rig.service->rebooting()) << c.name;
        finish(rig);
    }
}

TEST(SessionRaceTest, EndingFinishedAfterTheNextSessionArrivedLeavesItsOutcomeAlone) {
    struct Case {
        const char* name;
        std::function<void(DeviceRig&)> arrange;  // before the first session starts
        std::function<void(DeviceRig&)> end;
    };
    const auto noArrangement = [](DeviceRig&) {};
    const Case cases[] = {
        {"local end", noArrangement,
         [](DeviceRig& r) { core::startDetached(r.service->endSession(), "test end"); }},
        {"guest limit", noArrangement, [](DeviceRig& r) { r.advance(605s); }},
        {"late start failure",
         [](DeviceRig& r) { r.engine.failNext(Op::SetLocalDescription, "sdp refused"); },
         [](DeviceRig&) {}},
    };
    for (const auto& c : cases) {
        DeviceRig rig;
        rig.connect();
        slowDetach(rig);
        c.arrange(rig);
        Incoming fields;  // a guest: the limit ends it after ten minutes
        fields.expiresAt = rig.clock.now() + 20min;
        rig.startAllowed("s1", fields);
        // In the start failure row the session may already be gone here, so there is nothing to
        // bring live.
        if (rig.service->session()) {
            rig.goLive();
        }
        c.end(rig);
        rig.flush();
        const int raisesBefore = rig.windows.raises;
        rig.incoming("s2");  // while the first teardown still waits for the host
        // Twice the detach delay, so the first session's teardown finishes while s2 waits at its
        // prompt.
        rig.advance(200ms);
        rig.flush();
        ASSERT_NE(rig.service->session(), nullptr) << c.name;
        EXPECT_EQ(rig.service->session()->sessionId(), "s2") << c.name;
        // The streamed part is evaluated only when the check fails, that is when there is an
        // outcome, so value() does not throw on the empty one.
        EXPECT_FALSE(rig.service->outcome()) << c.name << ": " << rig.service->outcome().value();
        EXPECT_EQ(rig.service->ratingPrompt(), nullptr) << c.name;
        // One raise for the s2 prompt. A second would mean that the old ending still brought up
        // something of its own.
        EXPECT_EQ(rig.windows.raises, raisesBefore + 1) << c.name << ": only the new prompt";
        finish(rig);
    }
}

TEST(SessionRaceTest, NewSessionsInputDoesNotWaitBehindTheOldSessionsCommand) {
    struct Case {
        const char* name;
        const char* slowCommand;
    };
    const Case cases[] = {
        {"restart handshake", R"({"t":"reboot"})"},
        {"slow sign-out", R"({"t":"action","name":"signout"})"},
    };
    for (const auto& c : cases) {
        DeviceRig rig;
        rig.connect();
        // Keeps the first session's action unfinished while s2 goes live. If commands of both
        // sessions went through one queue, the tap would wait behind it and no input batch would
        // appear.
        rig.actions.hold = true;
        live(rig, "s1");
        command(rig, c.slowCommand);
        live(rig, "s2");
        command(rig, R"({"t":"tap","x":0.5,"y":0.5})");
        EXPECT_EQ(rig.input.batches.size(), 1u) << c.name;
        // Released only after the tap was checked, so that the old command can finish before the
        // leftovers are counted.
        rig.actions.complete();
        finish(rig);
    }
}
