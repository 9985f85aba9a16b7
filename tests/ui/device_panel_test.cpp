/*
 * Checks what the device side of the home page shows while the device connects, receives a code,
 * is blocked, is asked for access and hosts a session. Events are fed into the rig's device
 * service, and the widgets are read after the rig settles. Ordinary sessions appear in the panel's
 * own banner, portal sessions in the one held by the approval prompt. Times come from a fake
 * clock, so countdown labels, ring fractions and colours can be compared exactly at their limits.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/ui/home/approval_prompt.h"
#include "app/ui/home/code_body.h"
#include "app/ui/home/countdown_ring.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/device_panel.h"
#include "app/ui/home/incoming_session_banner.h"
#include "app/ui/session/countdown_chip.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/section_card.h"
#include "app/ui/widgets/status_dot.h"
#include "app/ui/widgets/theme.h"
#include "tests/ui/ui_rig.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;
using device::testing::Incoming;
using Shown = CodeBody::Shown;

namespace {

DevicePanel& panel(UiRig& rig) {
    return rig.app->shell().home().devicePanel();
}

// The request used for portal cases: a signed-in account with the "tarvo:" prefix and the
// tarvoSession flag set. Tests add an expiry or change the name where they need it.
Incoming portal() {
    Incoming f;
    f.accountId = "tarvo:anna";
    f.signedIn = true;
    f.tarvoSession = true;
    return f;
}

}  // namespace

// What the panel shows for each combination of the device's state.
TEST(DevicePanelTest, ShowsTheFirstStateThatApplies) {
    // One row sets up a device state and lists everything the panel should show in it. An outcome
    // of "*" stands for whatever text the service reports, so the wording is not repeated here.
    struct Case {
        const char* name;
        std::function<void(UiRig&)> setUp;
        Shown shown;
        bool online;
        bool hint;
        bool panelBanner;
        bool portalBand;
        QString waiting;  // when shown is waiting
        QString error;
        QString outcome;
    };
    const QString connectingText = "Подключение к серверу…";
    const Case cases[] = {
        {"not connected",
         [](UiRig&) {},
         Shown::waiting,
         false,
         true,
         false,
         false,
         connectingText,
         {},
         {}},
        {"registered without code",
         [](UiRig& r) { r.device.connect(); },
         Shown::waiting,
         true,
         true,
         false,
         false,
         "Получаем код…",
         {},
         {}},
        {"code",
         [](UiRig& r) { r.deviceWithCode(); },
         Shown::code,
         true,
         true,
         false,
         false,
         {},
         {},
         {}},
        {"blocked with a code",
         [](UiRig& r) {
             r.deviceWithCode();
             // The code has already arrived when the block comes, so this row proves that the
             // blocked state takes precedence over a code still held.
             r.device.deliver(protocol::DeviceBlocked::instance()->toJson());
         },
         Shown::blocked,
         true,
         false,
         false,
         false,
         {},
         {},
         {}},
        {"error under the code",
         [](UiRig& r) {
             r.deviceWithCode();
             // An error does not replace the code: the code stays usable and the message is shown
             // in addition to it.
             r.device.deliver(protocol::ErrorMessage("rate_limited", "Слишком часто").toJson());
         },
         Shown::code,
         true,
         true,
         false,
         false,
         {},
         "Слишком часто",
         {}},
        {"ordinary session",
         [](UiRig& r) {
             r.deviceWithCode();
             r.device.startAllowed("s1");
         },
         Shown::hidden,
         true,
         true,
         true,
         false,
         {},
         {},
         {}},
        {"portal session",
         [](UiRig& r) {
             r.deviceWithCode();
             r.device.startAllowed("s1", portal());
         },
         Shown::hidden,
         true,
         true,
         false,
         true,
         {},
         {},
         {}},
        {"portal session while its prompt is open",
         [](UiRig& r) {
             r.deviceWithCode();
             // While a portal request awaits an answer the code is already hidden, but neither
             // banner is up; the portal one appears after the session is allowed.
             r.device.incoming("s1", portal());
         },
         Shown::hidden,
         true,
         true,
         false,
         false,
         {},
         {},
         {}},
        {"ordinary session while its prompt is open",
         [](UiRig& r) {
             r.deviceWithCode();
             // Unlike a portal request, an ordinary one brings up the panel's banner before it has
             // been answered.
             r.device.incoming("s1");
         },
         Shown::hidden,
         true,
         true,
         true,
         false,
         {},
         {},
         {}},
        {"outcome after the session",
         [](UiRig& r) {
             r.deviceWithCode();
             r.device.startAllowed("s1");
             r.device.endByBroker("s1", "support");
             // With the session ended and its rating closed, the code returns and the outcome is
             // shown along with it.
             r.device.closeRating();
         },
         Shown::code,
         true,
         true,
         false,
         false,
         {},
         {},
         "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig per row keeps one row's session, error or outcome from leaking into the next.
        UiRig rig;
        c.setUp(rig);
        rig.settle();
        DevicePanel& p = panel(rig);
        const CodeBody& body = p.body();
        EXPECT_EQ(body.shown(), c.shown);
        EXPECT_EQ(p.card().statusDot()->on(), c.online);
        EXPECT_EQ(p.card().statusDot()->label(), c.online ? "В сети" : "Не в сети");
        EXPECT_EQ(body.hintShown(), c.hint);
        EXPECT_EQ(p.bannerShown(), c.panelBanner);
        EXPECT_EQ(rig.app->approval().bannerShown(), c.portalBand);
        // The waiting text is compared just for rows that show it; in other states its content is
        // left unspecified.
        if (c.shown == Shown::waiting) {
            EXPECT_EQ(body.waitingText(), c.waiting);
        }
        EXPECT_EQ(body.errorShown(), c.error);
        if (c.outcome == "*") {
            EXPECT_EQ(p.outcomeShown(), QString::fromStdString(*rig.device.service->outcome()));
            // Without this check the comparison above would also pass if the service and the panel
            // both had an empty text.
            EXPECT_FALSE(p.outcomeShown().isEmpty());
        } else {
            EXPECT_EQ(p.outcomeShown(), c.outcome);
        }
        // The automation ids name the visible state.
        const std::pair<const char*, Shown> ids[] = {{"code-hidden", Shown::hidden},
                                                     {"device-blocked", Shown::blocked},
                                                     {"device-code", Shown::code}};
        // At most one of the three widgets is visible. In the waiting state none is, because that
        // state has no entry in the table.
        for (const auto& [id, shown] : ids) {
            auto* w = rig.find<QWidget>(id);
            ASSERT_NE(w, nullptr) << id;
            EXPECT_EQ(w->accessibleName(), id);
            EXPECT_EQ(w->isVisible(), c.shown == shown) << id;
        }
    }
}

// The reminder needs three things at once: a code on show, start at login switched off, and no
// session. The steps change these one after another.
TEST(DevicePanelTest, ADeviceWaitingWithACodeIsRemindedThatItDoesNotStartAtLogin) {
    UiRig rig;
    rig.settle();
    EXPECT_FALSE(panel(rig).loginReminderShown()) << "not waiting for anyone yet";
    rig.deviceWithCode();
    rig.settle();
    EXPECT_TRUE(panel(rig).loginReminderShown());
    rig.device.service->setStartsAtLogin(true);
    rig.settle();
    EXPECT_FALSE(panel(rig).loginReminderShown());
    // Start at login goes off again first, so the session alone explains why the reminder stays
    // hidden.
    rig.device.service->setStartsAtLogin(false);
    rig.device.incoming("s1");
    rig.settle();
    EXPECT_FALSE(panel(rig).loginReminderShown()) << "a session is here: no reminder over it";
}

TEST(DevicePanelTest, CodeTicksOnWholeSecondsFromTheClock) {
    UiRig rig;
    rig.deviceWithCode("482913", 120s);
    const CodeBody& body = panel(rig).body();
    EXPECT_EQ(body.code().text(), "482 913");
    EXPECT_EQ(body.ring().label(), "120");

    rig.clock.advance(90s);  // 30 of 120 left
    EXPECT_EQ(body.ring().label(), "30");
    // 30 s of 120 s is 0.25; the tolerance is one second's share of the ring.
    EXPECT_NEAR(body.ring().fraction(), 0.25, 1.0 / 120) << "a quarter of the ring";
    EXPECT_EQ(body.ring().arcColour(), currentTheme().accent);
    // 15 s of 120 s is 0.125, below the 0.15 limit at which the arc turns to the warning colour.
    rig.clock.advance(15s);  // 0.125 left
    EXPECT_EQ(body.ring().label(), "15");
    EXPECT_EQ(body.ring().arcColour(), colors::kWarning);

    // A code that arrives mid-second still ticks when a whole second of it is used up.
    rig.device.deliver(protocol::DeviceCode("111222", rig.clock.now() + 15500ms).toJson());
    rig.settle();
    EXPECT_EQ(body.ring().label(), "15");
    std::vector<QString> seen;
    // Eight steps of 250 ms cover two seconds, from 15.5 s to 13.5 s left, so the label must
    // change twice. Storing a label just when it differs from the previous one makes a skipped
    // number or a jump back visible in the list.
    for (int i = 0; i < 8; ++i) {
        rig.clock.advance(250ms);
        if (seen.empty() || seen.back() != body.ring().label()) {
            seen.push_back(body.ring().label());
        }
    }
    EXPECT_EQ(seen, (std::vector<QString>{"15", "14", "13"})) << "no second repeated or skipped";
}

TEST(DevicePanelTest, RingAndChipColoursAtTheirThresholds) {
    CountdownRing ring;
    // Exactly 0.15 still has the accent colour; the warning begins below it. The label is passed
    // in separately and has no effect on the colour.
    ring.set(0.15, "18");
    EXPECT_EQ(ring.arcColour(), currentTheme().accent);
    ring.set(0.1499, "17");
    EXPECT_EQ(ring.arcColour(), colors::kWarning);
    // Fractions outside 0 to 1 are clamped: -3 gives an empty ring and 7 a full one.
    ring.set(-3, "0");
    EXPECT_EQ(ring.fraction(), 0.0);
    ring.set(7, "0");
    EXPECT_EQ(ring.fraction(), 1.0);

    core::FakeClock clock;
    CountdownChip chip(clock);
    chip.show();
    chip.setDeadline(core::Deadline(clock.now() + 61s, 10min, clock));
    auto* text = chip.findChild<DigitsLabel*>("session-countdown");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Осталось 01:01");
    EXPECT_FALSE(chip.warning());
    EXPECT_EQ(chip.fill(), colors::kPaleAccent);
    // One full minute left is not yet a warning. The next second, at 00:59, changes the fill.
    clock.advance(1s);
    EXPECT_EQ(chip.text(), "Осталось 01:00");
    EXPECT_FALSE(chip.warning());
    clock.advance(1s);
    EXPECT_EQ(chip.text(), "Осталось 00:59");
    EXPECT_TRUE(chip.warning());
    EXPECT_EQ(chip.fill(), colors::kWarning);
    // This goes far past the deadline: the text stops at zero and does not turn negative.
    clock.advance(5min);
    EXPECT_EQ(chip.text(), "Осталось 00:00");

    chip.hide();
    // The clock is local to this test and the ring does not use it, so a pending timer could come
    // from the chip alone.
    const auto timers = clock.pendingTimers();
    EXPECT_EQ(timers, 0u) << "a hidden chip stops ticking";
}

// Follows one ordinary session through the panel's banner: the name, the status taken from the
// service, the recording notice going on and off, and finally the disconnect button.
TEST(DevicePanelTest, BannerFollowsTheSession) {
    UiRig rig;
    rig.deviceWithCode();
    Incoming f;
    f.accountId = "ivan";
    f.signedIn = true;
    rig.device.startAllowed("s1", f);
    rig.device.goLive();
    rig.settle();
    const IncomingSessionBanner& banner = panel(rig).banner();
    EXPECT_EQ(banner.title(), "Подключён: ivan") << "a signed-in specialist is named";
    EXPECT_EQ(banner.status(), QString::fromStdString(rig.device.service->session()->status));
    EXPECT_TRUE(banner.remaining().isEmpty()) << "no expiresAt, no remaining time";
    EXPECT_TRUE(banner.disconnectButton()->isVisible());
    EXPECT_FALSE(banner.recordingShown());

    // The notice is driven by a message on the session's channel. The flush lets the device handle
    // it before the banner is read.
    rig.device.channel().receive(R"({"t":"recording","on":true})");
    rig.device.flush();
    EXPECT_TRUE(banner.recordingShown());
    EXPECT_TRUE(panel(rig).findChild<QWidget*>("device-recording")->isVisible());
    rig.device.channel().receive(R"({"t":"recording","on":false})");
    rig.device.flush();
    EXPECT_FALSE(banner.recordingShown());

    QTest::mouseClick(banner.disconnectButton(), Qt::LeftButton);
    rig.settle();
    // Checking the service as well as the banner shows that the click ended the session and did
    // not merely hide the widget.
    EXPECT_EQ(rig.device.service->session(), nullptr) << "Disconnect ends the session";
    EXPECT_FALSE(panel(rig).bannerShown());
}

TEST(DevicePanelTest, BannerCountsDownASessionWithALimit) {
    UiRig rig;
    rig.deviceWithCode();
    Incoming f = portal();
    // The limit is an absolute time on the rig's clock, so it must be set before the session
    // starts from this request.
    f.expiresAt = rig.clock.now() + 10min;
    rig.device.startAllowed("s1", f);
    rig.settle();
    const IncomingSessionBanner& banner = rig.app->approval().banner();
    EXPECT_EQ(banner.title(), "Tarvo · anna");
    EXPECT_EQ(banner.remaining(), "Осталось 10:00");
    // Ten minutes less 61 s leaves 539 s, shown as 08:59.
    rig.clock.advance(61s);
    EXPECT_EQ(banner.remaining(), "Осталось 08:59");
}

// A visitor who is not signed in is shown as a guest whatever the account id says. For a signed-in
// one the "tarvo:" prefix is removed, and an id without it is kept whole, including any "@".
TEST(DevicePanelTest, BannerNickname) {
    struct Case {
        const char* accountId;
        bool signedIn;
        const char* expected;
    };
    const Case cases[] = {
        {"tarvo:anna", true, "anna"},
        {"ivan@corp", true, "ivan@corp"},  // the banner used to call this one a guest
        {"tarvo:anna", false, "гость без входа"},
        {"", false, "гость без входа"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bannerNickname(c.accountId, c.signedIn), c.expected) << c.accountId;
    }
}

// Covers both ways a title can overflow: many words that can wrap between blanks, and a run of 300
// letters with no place to break.
TEST(DevicePanelTest, LongPortalNicknameStopsAtFourLines) {
    UiRig rig;
    rig.deviceWithCode();
    Incoming f = portal();
    // Words, then one word too long for any line.
    f.accountId = "tarvo:";
    for (int i = 0; i < 40; ++i) {
        f.accountId += "сотрудник ";
    }
    f.accountId += std::string(300, 'x');
    rig.device.startAllowed("s1", f);
    rig.settle();
    const IncomingSessionBanner& banner = rig.app->approval().banner();
    const QString shown = banner.shownTitle();
    // Three line breaks make four lines.
    EXPECT_EQ(shown.count(u'\n'), 3) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("Tarvo · сотрудник"));
    EXPECT_TRUE(shown.endsWith(u'…')) << "cut with an ellipsis";
    // The title keeps the full name; the cut applies to the shown text. Dropping six characters
    // removes "tarvo:" from the account id.
    EXPECT_EQ(banner.title(), QString::fromStdString("Tarvo · " + f.accountId.substr(6)));
}
