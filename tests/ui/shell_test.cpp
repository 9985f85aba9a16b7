/*
 * Drives the whole application through UiRig's fakes and checks how the desktop shell keeps its
 * tab strip, current page, messages and dialogs in step with the support service's sessions. Tests
 * open sessions by playing the broker's side, act through real mouse and wheel events, then read
 * titles, pages and icons back from the widgets. Closes, deletes and layouts finish in queued
 * events, so settle() comes between such an action and the checks on it. Time moves only when a
 * test advances the rig's FakeClock.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "app/ui/home/desktop_home.h"
#include "app/ui/rating/rating_card.h"
#include "app/ui/session/ended_overlay.h"
#include "app/ui/session/session_view.h"
#include "app/ui/shell/confirm_dialog.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/lumora_app.h"
#include "app/ui/shell/shell_tab.h"
#include "app/ui/shell/tab_strip.h"
#include "app/ui/shell/toast_host.h"
#include "app/ui/widgets/elided_label.h"
#include "core/detached.h"
#include "tests/support/session_fixture.h"
#include "tests/ui/ui_rig.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;

namespace {

DesktopShell& shell(UiRig& rig) {
    return rig.app->shell();
}

// Lists the tabs in strip order and marks the selected one with a star, so a single comparison
// covers order, number and selection: home plus a selected session gives {"Главная",
// "office-pc*"}.
std::vector<QString> titles(UiRig& rig) {
    std::vector<QString> out;
    for (ShellTab* tab : shell(rig).tabStrip().tabs()) {
        out.push_back(tab->title() + (tab->selected() ? "*" : ""));
    }
    return out;
}

// Takes an opened session to the connected state by playing the device: its offer arrives through
// the broker, then its "control" data channel appears. The offer has to go first, because
// lastPeerConnection() is simply the newest one the engine made; with several sessions, call this
// before another one negotiates.
void makeLive(UiRig& rig, const std::string& id) {
    rig.supportDeliver(protocol::SignalMessage(id, support::testing::offer()).toJson());
    rig.device.engine.lastPeerConnection()->emitDataChannel("control");
    rig.settle();
}

}  // namespace

TEST(ShellTest, NewSessionsAreSelectedAndAClosedOneGoesBackHome) {
    UiRig rig;
    EXPECT_EQ(titles(rig), (std::vector<QString>{"Главная*"}))
        << "no sessions: only home, selected";
    EXPECT_EQ(shell(rig).currentPage(), &shell(rig).home());

    auto first = rig.openSession("s1", "office-pc");
    EXPECT_EQ(titles(rig), (std::vector<QString>{"Главная", "office-pc*"}));
    // QPointer turns null when the widget is destroyed, which lets the later checks tell a view
    // that was kept from one that was deleted.
    QPointer<QWidget> firstView = shell(rig).viewOf(first.get());
    EXPECT_EQ(shell(rig).currentPage(), firstView);

    auto second = rig.openSession("s2", "warehouse");
    EXPECT_EQ(titles(rig), (std::vector<QString>{"Главная", "office-pc", "warehouse*"}));

    // Back and forth by tapping keeps each view object.
    QTest::mouseClick(shell(rig).tabOf(first.get()), Qt::LeftButton);
    EXPECT_EQ(shell(rig).currentPage(), firstView);
    QTest::mouseClick(shell(rig).tabStrip().homeTab(), Qt::LeftButton);
    EXPECT_EQ(shell(rig).currentPage(), &shell(rig).home());
    QTest::mouseClick(shell(rig).tabOf(first.get()), Qt::LeftButton);
    EXPECT_EQ(shell(rig).currentPage(), firstView);
    EXPECT_TRUE(firstView) << "never rebuilt";

    // Closing the selected tab asks first: Отмена keeps the session.
    QTest::mouseClick(shell(rig).tabOf(first.get())->closeButton(), Qt::LeftButton);
    auto* ask = rig.find<ConfirmDialog>("close-session-confirmation");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->title(), "Завершить сеанс?");
    EXPECT_EQ(ask->text(), "Сеанс с «office-pc» завершится, вкладка закроется.");
    QTest::mouseClick(ask->cancelButton(), Qt::LeftButton);
    // Runs whatever the click queued before checking, otherwise a close that was started by
    // mistake but still pending would go unnoticed.
    rig.settle();
    EXPECT_TRUE(rig.support->find("s1")) << "cancelled: nothing ends";
    // The session staying in the local list is not enough: the last message on the newest broker
    // link must not be an end request either.
    EXPECT_TRUE(rig.supportLinks.back()->sent.back().value("type", "") != "session.end");

    // Confirmed: home, not the neighbour; its view goes with the session.
    QTest::mouseClick(shell(rig).tabOf(first.get())->closeButton(), Qt::LeftButton);
    QTest::mouseClick(rig.find<ConfirmDialog>("close-session-confirmation")->confirmButton(),
                      Qt::LeftButton);
    rig.settle();
    EXPECT_EQ(titles(rig), (std::vector<QString>{"Главная*", "warehouse"}));
    // The test still holds the session through first, so the view has to go because the session
    // was closed, not because its last reference was dropped.
    EXPECT_FALSE(firstView);
    EXPECT_EQ(shell(rig).currentPage(), &shell(rig).home());
}

TEST(ShellTest, SelectionFollowsTheOpenedSessionNotTheCount) {
    UiRig rig;
    auto first = rig.openSession("s1", "office-pc");
    // A close and an open between two rebuilds leave the count unchanged.
    const std::string request = rig.connect("654321");
    // Signals emitted while blocked are dropped, not replayed, so the shell never hears that s1
    // closed. At its next rebuild it finds one session, as before, but a different one; a shell
    // that compared only counts would not select it.
    rig.support->blockSignals(true);
    core::startDetached(rig.support->close(first), "close");
    rig.settle();
    rig.support->blockSignals(false);
    auto second = rig.started("s2", request, "warehouse");
    // Guards the premise: had s1 survived, there would be two sessions and the test would prove
    // nothing about an unchanged count.
    ASSERT_EQ(rig.support->sessions().size(), 1u);
    EXPECT_EQ(titles(rig), (std::vector<QString>{"Главная", "warehouse*"}));
    EXPECT_EQ(shell(rig).selected(), second);
}

TEST(ShellTest, AnEndedSessionKeepsItsTabWithTheBrokenLinkIcon) {
    UiRig rig;
    auto session = rig.openSession("s1", "office-pc");
    EXPECT_EQ(shell(rig).tabOf(session.get())->icon(), Icon::screenShare);
    makeLive(rig, "s1");
    // The end comes from the broker here, not from the close button, and that is why the tab
    // stays: the user still has the ended screen to look at.
    rig.supportDeliver(protocol::SessionEnded("s1", "device").toJson());
    ShellTab* tab = shell(rig).tabOf(session.get());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->icon(), Icon::brokenLink);
    // Goes home first, because the session's tab is already selected and clicking it straight away
    // would show nothing about whether it can still be selected.
    QTest::mouseClick(shell(rig).tabStrip().homeTab(), Qt::LeftButton);
    QTest::mouseClick(tab, Qt::LeftButton);
    EXPECT_EQ(shell(rig).selected(), session) << "still selectable";

    // The ended screen shows the rating card, titled with the device, while it is open.
    auto* view = qobject_cast<SessionView*>(shell(rig).viewOf(session.get()));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->ended().ratingShown());
    // An unnamed findChild returns the first label among the nearest children, so this check
    // depends on the device name coming before any other label at that level of the card.
    EXPECT_EQ(view->ended().ratingCard().findChild<QLabel*>()->text(), "office-pc");
    session->rating()->skip();
    rig.settle();
    EXPECT_FALSE(view->ended().ratingShown());
}

TEST(ShellTest, LongTitlesAreCutAndTheGearOpensTheSettingsHook) {
    UiRig rig;
    int opened = 0;
    rig.app->setSettingsOpener([&](QWidget* context) {
        EXPECT_NE(context, nullptr);
        ++opened;
    });
    auto session = rig.openSession("s1", std::string(80, 'x'));
    ShellTab* tab = shell(rig).tabOf(session.get());
    EXPECT_LE(tab->findChild<ElidedLabel*>()->width(), ShellTab::kMaxTitleWidth);
    // The width limit alone would also hold for a short title; the ellipsis shows that the text
    // really was cut.
    EXPECT_TRUE(tab->findChild<ElidedLabel*>()->shownText().endsWith(QStringLiteral("…")));
    EXPECT_EQ(tab->closeButton()->toolTip(), "Закрыть");
    // Home cannot be closed, so its closeButton() is null; code that walks over all tabs must
    // check for that.
    EXPECT_EQ(shell(rig).tabStrip().homeTab()->closeButton(), nullptr);
    QTest::mouseClick(shell(rig).tabStrip().gearButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

TEST(ShellTest, FeedMessagesAreShownOneAtATimeForFourSeconds) {
    UiRig rig;
    ToastHost& messages = rig.app->messages();
    emit rig.support->feedMessage("первое");
    rig.clock.advance(1s);
    emit rig.support->feedMessage("второе");
    EXPECT_EQ(messages.text(), "второе") << "the second replaces the first";
    // The first message came at 0 s and the second at 1 s. This step reaches 4.5 s, past the first
    // one's end at 4 s but short of the second's at 5 s, so a timer left over from the first would
    // clear the text too early. The next 500 ms land exactly on 5 s.
    rig.clock.advance(3500ms);
    EXPECT_EQ(messages.text(), "второе") << "its own four seconds";
    rig.clock.advance(500ms);
    EXPECT_TRUE(messages.text().isEmpty());

    int acted = 0;
    // The host is found from the widget passed in, here a page inside the shell. The clock stands
    // still from here on, so only the click on the action can clear the message, not its ten
    // seconds.
    showMessage(&shell(rig).home(), "Запись сохранена", 10s,
                ToastAction{"Показать в папке", [&] { ++acted; }});
    auto* action = messages.findChild<QPushButton*>();
    ASSERT_TRUE(action->isVisible());
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(acted, 1);
    EXPECT_TRUE(messages.text().isEmpty());

    QWidget outside;
    showMessage(&outside, "nowhere");  // no host: nothing happens
}

// Tabs that do not fit scroll: the selected one is brought into view, the wheel scrolls sideways.
TEST(ShellTest, TheSelectedTabIsScrolledIntoView) {
    UiRig rig;
    // Tabs shrink before the row scrolls: a narrow window makes it scroll.
    rig.app->window()->resize(520, 600);
    std::shared_ptr<support::SupportSession> last;
    // Each newly opened session becomes the selected one, so after the loop the selection is on
    // the eighth tab, at the far end of the row.
    for (int i = 1; i <= 8; ++i) {
        last = rig.openSession("s" + std::to_string(i),
                               "a rather long device name number " + std::to_string(i));
    }
    rig.settle();
    auto* scroll = shell(rig).tabStrip().findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QWidget* viewport = scroll->viewport();
    // True only for a tab that is wholly visible: in a viewport 400 wide, a tab at x = 350 that is
    // 100 wide does not count.
    const auto inView = [&](QWidget* tab) {
        return viewport->rect().contains(QRect(tab->mapTo(viewport, QPoint(0, 0)), tab->size()));
    };
    ASSERT_FALSE(inView(shell(rig).tabStrip().homeTab())) << "the row must overflow";
    EXPECT_TRUE(inView(shell(rig).tabOf(last.get())));

    // Qt counts 120 units per wheel notch, so 2400 is twenty notches upwards, plenty to bring the
    // row back to its start. The delta is purely vertical: the strip itself has to turn it into
    // sideways movement.
    QWheelEvent up(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(),
                   QPoint(0, 2400), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &up);
    EXPECT_TRUE(inView(shell(rig).tabStrip().homeTab())) << "the wheel scrolls the row";
    // The eighth tab is still selected, so a refresh that scrolled to the selection every time
    // would push home out of view again and undo the user's scrolling.
    emit rig.support->changed();
    EXPECT_TRUE(inView(shell(rig).tabStrip().homeTab())) << "and a refresh keeps it there";
}
