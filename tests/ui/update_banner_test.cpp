/*
 * Checks when the update banner is visible, when it pulses and what its button reports, with the
 * update feed and the animation preference replaced by fakes. The banner draws on three sources:
 * the feed for the ready version and the session flag, the support service for news of sessions,
 * and the motion preference. Tests change one source at a time and read the banner's state back,
 * which shows which notification it reacted to.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/ui/shell/toast_host.h"
#include "app/ui/update/update_banner.h"
#include "tests/ui/session_rig.h"
#include "tests/ui/update_fakes.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;

namespace {

struct BannerRig {
    UiRig rig;
    FakeUpdateFeed feed;
    FakeReducedMotion motion;
    UpdateBanner* banner;

    BannerRig() {
        // The banner keeps working with the feed and preference passed here, so tests steer it
        // through those members after construction. It is handed to the app next and not deleted
        // here.
        banner = new UpdateBanner(feed, *rig.device.service, *rig.support, motion);
        rig.app->setUpdateBanner(banner);
        rig.settle();
    }
};

}  // namespace

TEST(UpdateBannerTest, ShownOnlyWithAReadyInstallerAndPulsingOnlyWithoutASession) {
    BannerRig r;
    EXPECT_FALSE(r.banner->isVisible()) << "no ready installer: no space taken";

    r.feed.set([](FakeUpdateFeed& f) {
        f.ready = "1.0.1005";
        f.session = true;
    });
    ASSERT_TRUE(r.banner->isVisible());
    EXPECT_EQ(r.banner->text(), "Доступна новая версия Lumora 1.0.1005.");
    EXPECT_FALSE(r.banner->pulsing()) << "during a session";

    // The session ends: the support service tells, the update service says nothing new.
    OpenedSession s = openLive(r.rig);
    // Set directly and not through set(), so the feed emits nothing. The banner must react to the
    // support service's news and ask the feed again; the flag therefore has to change before the
    // message is delivered.
    r.feed.session = false;
    r.rig.supportDeliver(protocol::SessionEnded(s.session->sessionId(), "device").toJson());
    EXPECT_TRUE(r.banner->pulsing());

    r.motion.set(true);
    EXPECT_FALSE(r.banner->pulsing()) << "the desktop asks for fewer animations";
    EXPECT_EQ(r.banner->pulse(), 0.0) << "back at its faintest";
    r.motion.set(false);
    EXPECT_TRUE(r.banner->pulsing());

    r.feed.set([](FakeUpdateFeed& f) { f.ready.reset(); });
    EXPECT_FALSE(r.banner->isVisible());
    EXPECT_FALSE(r.banner->pulsing());
}

TEST(UpdateBannerTest, NeverPulsesWithReducedMotion) {
    BannerRig r;
    // Also set without notifying, after the banner was built, so the banner has to read the
    // preference at the moment it would start to pulse.
    r.motion.reduced = true;
    r.feed.set([](FakeUpdateFeed& f) { f.ready = "1.0.1005"; });
    EXPECT_TRUE(r.banner->isVisible());
    EXPECT_FALSE(r.banner->pulsing());
}

TEST(UpdateBannerTest, TheButtonShowsWhatInstallingAnswered) {
    BannerRig r;
    r.feed.set([](FakeUpdateFeed& f) {
        f.ready = "1.0.1005";
        f.session = true;
        f.installAnswer = "Сейчас идёт удалённый сеанс. Нажмите «Обновить» после его завершения.";
    });
    r.banner->installButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.feed.installs, 1);
    EXPECT_EQ(r.rig.app->messages().text(),
              "Сейчас идёт удалённый сеанс. Нажмите «Обновить» после его завершения.");

    // Clears the first answer, otherwise it would still be on show and hide whether an empty
    // answer brings up a message.
    r.rig.app->messages().dismiss();
    r.feed.installAnswer.clear();
    r.banner->installButton()->click();
    r.rig.settle();
    EXPECT_EQ(r.rig.app->messages().text(), "") << "nothing to say";
}
