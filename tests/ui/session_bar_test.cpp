/*
 * Takes an incoming session on the rig's device from the request through the user's consent to
 * live, and reads the session bar after each step. The run is repeated on a fresh rig for both
 * ways of ending it, closing the window and clicking the button. Either one must leave the device
 * without a session and the bar hidden.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/ui/home/session_bar.h"
#include "app/ui/shell/lumora_app.h"
#include "tests/ui/ui_rig.h"

using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;

TEST(SessionBarTest, ShowsWhoAndWhatWhileLetInAndEitherWayOfClosingEnds) {
    for (const bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing ? "window closed" : "Завершить");
        UiRig rig;
        rig.deviceWithCode();
        SessionBar& bar = rig.app->sessionBar();
        EXPECT_FALSE(bar.isVisible());
        EXPECT_TRUE(bar.isWindow());
        EXPECT_TRUE(bar.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        rig.device.incoming("s1");
        rig.settle();
        EXPECT_FALSE(bar.isVisible()) << "not before the user lets it in";
        rig.device.allow(true);
        rig.settle();
        ASSERT_TRUE(bar.isVisible());
        EXPECT_EQ(bar.who(), "Подключён: гость без входа");
        EXPECT_EQ(bar.rights(), "Экран показывается");
        EXPECT_FALSE(bar.recordingShown());

        // Consent alone gives the guest the screen; the control right joins the text once the
        // session is live.
        rig.device.goLive();
        rig.device.channel().receive(R"({"t":"recording","on":true})");
        rig.device.flush();
        EXPECT_EQ(bar.rights(), "Экран показывается · Управление разрешено");
        EXPECT_TRUE(bar.recordingShown());

        if (byClosing) {
            bar.close();
        } else {
            QTest::mouseClick(bar.endButton(), Qt::LeftButton);
        }
        rig.settle();
        EXPECT_EQ(rig.device.service->session(), nullptr);
        EXPECT_FALSE(bar.isVisible());
    }
}
