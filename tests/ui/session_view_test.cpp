/*
 * Opens sessions on a rig and drives their view as a user would, with keys, mouse, wheel and
 * button clicks, while the fakes play the broker and the device. Input is judged by the JSON
 * frames that takeSent collects from the control channel; the rest by texts, colours, focus and
 * what is visible. Reading the frames uses them up, so a check sees just those since the one
 * before. Countdowns and time limits are tested by advancing the rig's clock, followed by a settle
 * where the view has to catch up.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "app/protocol/messages.h"
#include "app/ui/session/center_note.h"
#include "app/ui/session/countdown_chip.h"
#include "app/ui/session/ctrl_alt_del_menu.h"
#include "app/ui/session/ended_overlay.h"
#include "app/ui/session/notice_bar.h"
#include "app/ui/session/recording_control.h"
#include "app/ui/session/remote_screen.h"
#include "app/ui/session/session_toolbar.h"
#include "app/ui/session/session_view.h"
#include "app/ui/shell/confirm_dialog.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/dialog_host.h"
#include "app/ui/shell/toast_host.h"
#include "app/ui/widgets/icon_button.h"
#include "app/ui/widgets/notice_box.h"
#include "tests/ui/session_rig.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;
using protocol::Json;

namespace {

// Returns the very view that the shell holds for the session, so a test can compare addresses to
// see whether it was rebuilt.
SessionView& viewOf(UiRig& rig, const OpenedSession& s) {
    auto* view = qobject_cast<SessionView*>(rig.app->shell().viewOf(s.session.get()));
    EXPECT_NE(view, nullptr);
    return *view;
}

// Writes the parsed messages out again as compact JSON. The expected strings in the tests must
// therefore match in the order of their keys and have no spaces.
std::vector<std::string> frames(const std::vector<Json>& sent) {
    std::vector<std::string> out;
    out.reserve(sent.size());
    for (const Json& m : sent) {
        out.push_back(m.dump());
    }
    return out;
}

// The keys pressed that reach a widget, its own or passed on from a child.
class KeySpy : public QObject {
public:
    explicit KeySpy(QWidget* watched) { watched->installEventFilter(this); }
    std::vector<int> keys;

protected:
    // A key event that a child ignores is passed to its parent, so a spy on the view also sees
    // what the screen inside it did not take. Returning false lets the event go on, so watching
    // changes nothing.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            keys.push_back(static_cast<QKeyEvent*>(event)->key());
        }
        return false;
    }
};

// The tooltips stand in for the buttons, so one comparison covers which buttons there are and
// their order.
std::vector<QString> tooltips(const std::vector<QAbstractButton*>& buttons) {
    std::vector<QString> out;
    out.reserve(buttons.size());
    for (QAbstractButton* b : buttons) {
        out.push_back(b->toolTip());
    }
    return out;
}

// Asks isHidden and not isVisible, so a button counts unless it was hidden itself, whatever the
// state of its parents. Null means that the message offers no action.
QPushButton* toastAction(UiRig& rig) {
    for (auto* b : rig.app->messages().findChildren<QPushButton*>()) {
        if (!b->isHidden()) {
            return b;
        }
    }
    return nullptr;
}

}  // namespace

TEST(SessionViewTest, KeysGoToTheDeviceByTheTableAndNeverToTheWindowWhileControlled) {
    UiRig rig;
    OpenedSession s = openLive(rig);
    SessionView& view = viewOf(rig, s);
    RemoteScreen& screen = view.screen();
    // A widget has the focus only in an active window, so the check below needs this.
    rig.app->activateWindow();
    ASSERT_TRUE(screen.hasFocus()) << "the selected view takes the keyboard";
    int copied = 0;
    // A rival for Ctrl+C in the same window: if the screen let the key through as a shortcut, this
    // counter would move.
    auto* copy = new QShortcut(QKeySequence::Copy, rig.app.get());
    QObject::connect(copy, &QShortcut::activated, [&] { ++copied; });

    // Printable keys go as text, named keys and combinations as key frames with their modifiers.
    // Backtab is sent as Tab with shift, and a modifier pressed alone sends nothing.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::vector<std::string> sent;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, {R"({"t":"text","text":"a"})"}},
        {Qt::Key_Return, Qt::NoModifier, {R"({"t":"key","key":"Enter"})"}},
        {Qt::Key_Tab, Qt::NoModifier, {R"({"t":"key","key":"Tab"})"}},
        {Qt::Key_Backtab, Qt::ShiftModifier, {R"({"t":"key","key":"Tab","mods":["shift"]})"}},
        {Qt::Key_C, Qt::ControlModifier, {R"({"t":"key","key":"c","mods":["ctrl"]})"}},
        {Qt::Key_Shift, Qt::ShiftModifier, {}},
    };
    for (const Case& c : cases) {
        // Sent to whatever has the focus and not to the screen directly, so a Tab that moved the
        // focus would make the following cases fail as well.
        QTest::keyClick(QApplication::focusWidget(), c.key, c.mods);
        EXPECT_EQ(frames(s.takeSent()), c.sent) << QKeySequence(c.key).toString().toStdString();
        EXPECT_TRUE(screen.hasFocus()) << "Tab does not move the focus away from the device";
    }
    EXPECT_EQ(copied, 0) << "Ctrl+C went to the device, not to the window's shortcut";

    // Ctrl+С under ЙЦУКЕН, as X reports it: the Cyrillic key on the C key's place (X key
    // code 54) goes as Ctrl+C.
    QKeyEvent cyrillic(QEvent::KeyPress, 0x0421, Qt::ControlModifier, 54, 0x6d3, 0x4,
                       QStringLiteral("\x03"));
    // Built by hand and sent directly, because QTest's key clicks cannot carry the native key code
    // by which the key's place is recognised.
    QApplication::sendEvent(&screen, &cyrillic);
    EXPECT_EQ(frames(s.takeSent()),
              std::vector<std::string>{R"({"t":"key","key":"c","mods":["ctrl"]})"});

    // Held down: every repeat is another press on the device.
    QTest::keyPress(&screen, Qt::Key_Down);
    // The last argument marks the event as an auto-repeat.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(&screen, &repeat);
    QTest::keyRelease(&screen, Qt::Key_Down);
    // One frame for the press and one for the repeat; the release adds none.
    EXPECT_EQ(frames(s.takeSent()).size(), 2u);
}

TEST(SessionViewTest, WithoutControlKeysArePassedOnAndNothingIsSent) {
    UiRig rig;
    OpenedSession s = openLive(rig);
    SessionView& view = viewOf(rig, s);
    rig.app->activateWindow();
    // The device's screen keeps coming, but its control channel closed.
    s.control->setState(rtc::DataChannelState::Closed);
    rig.settle();
    ASSERT_FALSE(s.session->canControl());
    // The spy sits on the view, above the screen, and so records just the keys that the screen
    // passes on.
    KeySpy spy(&view);
    view.screen().setFocus();
    QTest::keyClick(&view.screen(), Qt::Key_A);
    QTest::keyClick(&view.screen(), Qt::Key_C, Qt::ControlModifier);
    // Two clicks make three presses, because QTest presses the Control key itself before the C.
    EXPECT_EQ(spy.keys, (std::vector<int>{Qt::Key_A, Qt::Key_Control, Qt::Key_C}))
        << "every key went on to the rest of the window";
    EXPECT_TRUE(s.takeSent().empty());
    EXPECT_EQ(view.screen().cursor().shape(), Qt::ArrowCursor);
}

TEST(SessionViewTest, PointerInputBecomesControlFramesOnThePicture) {
    UiRig rig;
    OpenedSession s = openLive(rig);
    deliverPicture(rig, s, {1920, 1080});
    RemoteScreen& screen = viewOf(rig, s).screen();
    EXPECT_EQ(screen.cursor().shape(), Qt::CrossCursor);
    const QRectF picture = screen.pictureRect();
    ASSERT_LT(picture.width(), screen.width()) << "letterboxed left and right";
    EXPECT_DOUBLE_EQ(picture.height(), screen.height());
    EXPECT_NEAR(picture.width() / picture.height(), 1920.0 / 1080.0, 0.01);

    // Positions are sent as fractions of the picture and not as pixels, so its middle is 0.5 by
    // 0.5 whatever the size of the widget. The tolerance covers rounding to a whole pixel.
    const QPoint middle = picture.center().toPoint();
    QTest::mouseClick(&screen, Qt::LeftButton, Qt::NoModifier, middle);
    const auto tap = s.takeSent();
    // A press and release in one place make a single tap frame, so the press alone has sent
    // nothing yet.
    ASSERT_EQ(tap.size(), 1u);
    EXPECT_EQ(tap[0]["t"], "tap");
    EXPECT_NEAR(tap[0]["x"].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(tap[0]["y"].get<double>(), 0.5, 0.01);

    QTest::mouseClick(&screen, Qt::RightButton, Qt::NoModifier, middle);
    EXPECT_EQ(frames(s.takeSent()).size(), 1u);

    // A drag past the right edge stays pinned inside the picture.
    QTest::mousePress(&screen, Qt::LeftButton, Qt::NoModifier, middle);
    // Moving with the button held turns the press into a drag: the frames are then down, move,
    // move and up, with no tap.
    QTest::mouseMove(&screen, middle + QPoint(40, 0));
    // Puts 50 ms between the two moves, both of which are expected as frames of their own.
    rig.clock.advance(50ms);
    QTest::mouseMove(&screen, QPoint(screen.width() - 1, middle.y()));
    QTest::mouseRelease(&screen, Qt::LeftButton, Qt::NoModifier,
                        QPoint(screen.width() - 1, middle.y()));
    std::vector<std::string> kinds;
    double lastX = 0;
    for (const Json& m : s.takeSent()) {
        kinds.push_back(m["t"]);
        // After the loop this holds the x of the last frame, the release, which took place in the
        // band to the right of the picture.
        lastX = m["x"].get<double>();
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"down", "move", "move", "up"}));
    // Pinned just inside the edge: the fraction comes close to 1 but does not reach it.
    EXPECT_GT(lastX, 0.99);
    EXPECT_LT(lastX, 1.0);

    // One wheel notch towards the user scrolls down by the device's notch; sideways is not sent.
    auto wheel = [&](QPoint at, QPoint angle) {
        QWheelEvent event(at, screen.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&screen, &event);
    };
    // 120 is Qt's angle for one notch, negative when turned towards the user. It becomes a dy of
    // +100, so the sign flips on the way.
    wheel(middle, QPoint(0, -120));
    wheel(middle, QPoint(120, 0));
    const auto scrolled = s.takeSent();
    ASSERT_EQ(scrolled.size(), 1u);
    EXPECT_EQ(scrolled[0]["t"], "scroll");
    EXPECT_DOUBLE_EQ(scrolled[0]["dy"].get<double>(), 100.0);

    // Outside the picture, in the black band, nothing.
    QTest::mouseClick(&screen, Qt::LeftButton, Qt::NoModifier, QPoint(2, middle.y()));
    // The same notch scrolled over the picture above, so it is the position that keeps it from
    // being sent.
    wheel(QPoint(2, middle.y()), QPoint(0, -120));
    EXPECT_TRUE(s.takeSent().empty());
}

TEST(SessionViewTest, EachPhaseShowsItsOverlay) {
    UiRig rig;
    OpenedSession s = openSession(rig, {.deviceName = "Бухгалтерия-ПК"});
    SessionView& view = viewOf(rig, s);
    // Collects all the overlays that are up, so a comparison with one name also proves that the
    // other two are hidden.
    auto shown = [&] {
        std::vector<std::string> out;
        if (view.connectingNote().isVisible())
            out.push_back("connecting");
        if (view.rebootingNote().isVisible())
            out.push_back("rebooting");
        if (view.ended().isVisible())
            out.push_back("ended");
        return out;
    };
    EXPECT_EQ(shown(), std::vector<std::string>{"connecting"});
    EXPECT_EQ(view.connectingNote().text(), "Ожидаем экран устройства…");
    EXPECT_EQ(view.screen().cursor().shape(), Qt::ArrowCursor);

    // The device's user is being asked: the note counts down the prompt's time.
    rig.supportDeliver(protocol::SessionWaiting(s.session->sessionId(), 42).toJson());
    EXPECT_EQ(view.connectingNote().text(), "Ждём разрешения пользователя устройства · 0:42");
    // The seconds left are rounded up: 42 less 1.5 is 40.5 and reads 0:41. Another 41 s go half a
    // second past the end, where the note stays at 0:00.
    rig.clock.advance(1500ms);
    EXPECT_EQ(view.connectingNote().text(), "Ждём разрешения пользователя устройства · 0:41");
    rig.clock.advance(41s);
    EXPECT_EQ(view.connectingNote().text(), "Ждём разрешения пользователя устройства · 0:00");

    goLive(rig, s);
    EXPECT_TRUE(shown().empty()) << "the channel opened: live";
    EXPECT_EQ(view.screen().cursor().shape(), Qt::CrossCursor);

    // Built from local time, so the note reads 14:05 in whatever time zone the test runs.
    const QDateTime at(QDate::currentDate(), QTime(14, 5));
    rig.supportDeliver(protocol::SessionRebooting(
                           s.session->sessionId(),
                           core::WallTime(std::chrono::milliseconds(at.toMSecsSinceEpoch())))
                           .toJson());
    // An end for the reason "reboot" does not close the session for the user: the view waits for
    // the device to come back.
    rig.supportDeliver(protocol::SessionEnded(s.session->sessionId(), "reboot").toJson());
    EXPECT_EQ(shown(), std::vector<std::string>{"rebooting"});
    EXPECT_EQ(view.rebootingNote().text(),
              "Устройство перезагружается.\nПодтвердите подключение на устройстве, когда оно снова "
              "будет в сети (ждём до 14:05).");
    // Without a known time the sentence ends there and leaves out how long the view waits.
    EXPECT_TRUE(SessionView::rebootingText(std::nullopt).endsWith("снова будет в сети."));

    // A second end, for another reason, gives up the waiting and turns the rebooting note into the
    // ended overlay.
    rig.supportDeliver(protocol::SessionEnded(s.session->sessionId(), "device").toJson());
    EXPECT_EQ(shown(), std::vector<std::string>{"ended"});
    EXPECT_FALSE(view.ended().text().isEmpty());
    EXPECT_TRUE(view.ended().ratingShown());
    view.ended().closeButton()->click();
    rig.settle();
    // The test's own pointer keeps the session object alive, so its id can still be read after the
    // support side has let go of it.
    EXPECT_EQ(rig.support->find(s.session->sessionId()), nullptr) << "Закрыть closes the tab";
}

TEST(SessionViewTest, TheResultBarSitsAboveTheControlWarningAndHides) {
    UiRig rig;
    OpenedSession s = openLive(rig);
    SessionView& view = viewOf(rig, s);
    // Control is withdrawn by the device while its channel stays open, which is what the warning
    // reports.
    s.control->receive(
        R"({"t":"info","platform":"windows","screenW":1920,"screenH":1080,"controlEnabled":false})");
    s.control->receive(R"({"t":"result","of":"taskmgr","ok":false,"message":""})");
    rig.settle();
    ASSERT_TRUE(view.controlWarning().isVisible());
    ASSERT_TRUE(view.resultBar().isVisible());
    // The device sent an empty message, so the bar names the action that failed.
    EXPECT_EQ(view.resultBar().notice().text(), "Не выполнено: taskmgr");
    EXPECT_EQ(view.resultBar().notice().colour(), QColor(0xE8, 0x41, 0x41));
    EXPECT_LT(view.resultBar().geometry().bottom(), view.controlWarning().geometry().top());

    // Hiding is for the result alone. The warning describes a state that still holds, so it has to
    // stay.
    view.resultBar().hideButton()->click();
    rig.settle();
    EXPECT_FALSE(view.resultBar().isVisible());
    EXPECT_TRUE(view.controlWarning().isVisible());

    s.control->receive(R"({"t":"result","of":"lock","ok":true,"message":"Готово"})");
    rig.settle();
    EXPECT_EQ(view.resultBar().notice().colour(), QColor(0x23, 0xA1, 0x4A));

    // Unhidden, a result goes by itself like a short message; a new one gets its full time.
    s.control->receive(R"({"t":"result","of":"taskmgr","ok":false,"message":""})");
    rig.settle();
    // Stops one millisecond short of the limit and then steps onto it, which pins the moment at
    // which the bar goes.
    rig.clock.advance(ToastHost::kDefaultDuration - 1ms);
    rig.settle();
    EXPECT_TRUE(view.resultBar().isVisible());
    rig.clock.advance(1ms);
    rig.settle();
    EXPECT_FALSE(view.resultBar().isVisible());
}

// The os value decides when the device sends one, otherwise the platform does. So Linux is a
// windows platform with os "linux", and an unknown name such as "haiku" is left with recording
// alone, not with the Windows commands.
TEST(SessionViewTest, ToolbarRowPerDeviceSystem) {
    const QString record = "Записать экран (до 10 мин, файл на этом устройстве)";
    struct Case {
        const char* system;
        protocol::DevicePlatform platform;
        std::optional<std::string> os;
        std::vector<QString> row;
        std::vector<QString> menu;  // the Ctrl+Alt+Del menu's entries; empty: no menu
    } cases[] = {
        {"windows, from a device that names no system",
         protocol::DevicePlatform::windows,
         std::nullopt,
         {record, "Параметры устройства", "Ctrl+Alt+Del", "Перезагрузить устройство"},
         {"Диспетчер задач", "Заблокировать", "Выйти из системы", "Перезагрузить"}},
        {"windows",
         protocol::DevicePlatform::windows,
         "windows",
         {record, "Параметры устройства", "Ctrl+Alt+Del", "Перезагрузить устройство"},
         {"Диспетчер задач", "Заблокировать", "Выйти из системы", "Перезагрузить"}},
        {"android",
         protocol::DevicePlatform::android,
         std::nullopt,
         {record, "Назад", "Домой", "Недавние", "Уведомления", "Параметры устройства",
          "Ctrl+Alt+Del (меню питания)", "Перезагрузить устройство"},
         {}},
        {"linux",
         protocol::DevicePlatform::windows,
         "linux",
         {record, "Ctrl+Alt+Del", "Перезагрузить устройство"},
         {"Системный монитор", "Заблокировать", "Выйти из системы", "Параметры системы",
          "Перезагрузить"}},
        {"unknown", protocol::DevicePlatform::windows, "haiku", {record}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        UiRig rig;
        // The deadline is there for the countdown, which is checked while connecting and again
        // after the end.
        OpenedSession s = openSession(rig, {.platform = c.platform, .os = c.os, .expiresIn = 5min});
        SessionToolbar& bar = viewOf(rig, s).toolbar();
        EXPECT_EQ(tooltips(bar.commands()), c.row);
        std::vector<QString> menu;
        // A toolbar without this menu leaves the list empty, which is what the rows with no
        // entries expect. Android does have a Ctrl+Alt+Del button in its row, but no menu entries
        // behind it.
        if (bar.ctrlAltDel() != nullptr) {
            for (QAction* a : bar.ctrlAltDel()->menu()->actions()) {
                if (!a->isSeparator()) {
                    menu.push_back(a->text());
                }
            }
        }
        EXPECT_EQ(menu, c.menu);
        for (QAbstractButton* b : bar.commands()) {
            EXPECT_FALSE(b->isEnabled()) << "connecting: " << b->toolTip().toStdString();
        }
        EXPECT_TRUE(bar.disconnectButton()->isEnabled());
        EXPECT_EQ(bar.disconnectButton()->accessibleName(), QStringLiteral("Отключить"));
        EXPECT_TRUE(bar.countdown()->isVisible());

        goLive(rig, s);
        // Recording comes first in the row and has a condition of its own, a frame to record. The
        // loop therefore starts at the second button; those need nothing more than the open
        // channel.
        const auto row = bar.commands();
        EXPECT_FALSE(row.front()->isEnabled()) << "nothing to record before the first frame";
        for (auto it = row.begin() + 1; it != row.end(); ++it) {
            EXPECT_TRUE((*it)->isEnabled()) << (*it)->toolTip().toStdString();
        }
        deliverPicture(rig, s, {640, 360});
        EXPECT_TRUE(bar.commands().front()->isEnabled());
        if (c.platform == protocol::DevicePlatform::android) {
            // The second button of the Android row is "Назад".
            row[1]->click();
            EXPECT_EQ(frames(s.takeSent()),
                      std::vector<std::string>{R"({"t":"action","name":"back"})"});
        }

        // Disconnecting ends the session and empties the toolbar, but the session stays with the
        // support side so that its tab can show how it ended.
        bar.disconnectButton()->click();
        rig.settle();
        EXPECT_EQ(s.session->phase(), support::SessionPhase::ended);
        EXPECT_TRUE(bar.commands().empty());
        EXPECT_FALSE(bar.disconnectButton()->isVisible());
        EXPECT_FALSE(bar.countdown()->isVisible());
        EXPECT_NE(rig.support->find(s.session->sessionId()), nullptr) << "the tab stays";
    }
}

TEST(SessionViewTest, CtrlAltDelMenuSendsAtOnceOrAfterConfirmation) {
    UiRig rig;
    OpenedSession s = openLive(rig, {.deviceName = "Бухгалтерия-ПК"});
    SessionView& view = viewOf(rig, s);
    CtrlAltDelMenu* menu = view.toolbar().ctrlAltDel();
    // Finds an entry by the value it carries and not by its text, and triggers it without opening
    // the menu. An unknown value triggers nothing, so the check after it fails.
    auto choose = [&](const QString& value) {
        for (QAction* a : menu->menu()->actions()) {
            if (a->data().toString() == value) {
                a->trigger();
            }
        }
        rig.settle();
    };
    choose("lock");
    EXPECT_EQ(frames(s.takeSent()), std::vector<std::string>{R"({"t":"action","name":"lock"})"});

    // Signing out interrupts the user of the device, so it waits for an answer, while locking went
    // out at once.
    choose("signout");
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->title(), "Выйти из системы?");
    EXPECT_TRUE(view.confirmation()->text().contains("«Бухгалтерия-ПК»"));
    view.confirmation()->cancelButton()->click();
    rig.settle();
    EXPECT_EQ(view.confirmation(), nullptr);
    EXPECT_TRUE(s.takeSent().empty()) << "Отмена sends nothing";

    choose("signout");
    // The dialog has to take Escape itself. As the empty list below shows, the key is not sent to
    // the device either.
    QTest::keyClick(view.confirmation(), Qt::Key_Escape);
    rig.settle();
    EXPECT_EQ(view.confirmation(), nullptr) << "Escape dismisses";
    EXPECT_TRUE(s.takeSent().empty());

    choose("signout");
    view.confirmation()->confirmButton()->click();
    rig.settle();
    EXPECT_EQ(frames(s.takeSent()), std::vector<std::string>{R"({"t":"action","name":"signout"})"});

    choose("reboot");
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_EQ(view.confirmation()->title(), "Перезагрузить устройство?");
    view.confirmation()->confirmButton()->click();
    rig.settle();
    // A restart has a frame type of its own; it is not an action with a name like the entries
    // above.
    EXPECT_EQ(frames(s.takeSent()), std::vector<std::string>{R"({"t":"reboot"})"});

    // An open menu goes with the control it belongs to.
    menu->openMenu();
    rig.settle();
    ASSERT_TRUE(menu->menu()->isVisible());
    // With the channel closed there is nothing to send a choice over, so the open menu closes and
    // its button is disabled.
    s.control->setState(rtc::DataChannelState::Closed);
    rig.settle();
    EXPECT_FALSE(menu->menu()->isVisible());
    EXPECT_FALSE(menu->isEnabled());
}

TEST(SessionViewTest, TheLinuxMenuOpensTheSettingsAndAsksBeforeSigningTheLinuxUserOut) {
    UiRig rig;
    OpenedSession s = openLive(rig, {.deviceName = "ubuntu-desk", .os = "linux"});
    SessionView& view = viewOf(rig, s);
    auto choose = [&](const QString& value) {
        for (QAction* a : view.toolbar().ctrlAltDel()->menu()->actions()) {
            if (a->data().toString() == value) {
                a->trigger();
            }
        }
        rig.settle();
    };
    choose("settings");
    choose("taskmgr");
    // Both frames come from one reading, in the order chosen, and neither entry asked a question
    // first.
    EXPECT_EQ(frames(s.takeSent()),
              (std::vector<std::string>{R"({"t":"action","name":"settings"})",
                                        R"({"t":"action","name":"taskmgr"})"}));
    choose("signout");
    ASSERT_NE(view.confirmation(), nullptr);
    // The Linux wording has its own warning: the session breaks off, and connecting again has to
    // wait until somebody logs in on the device.
    EXPECT_EQ(view.confirmation()->text(),
              "Пользователь Linux на «ubuntu-desk» выйдет из системы, его программы закроются, "
              "сеанс прервётся. Подключиться снова можно, когда кто-то войдёт в систему.");
    view.confirmation()->confirmButton()->click();
    rig.settle();
    EXPECT_EQ(frames(s.takeSent()), std::vector<std::string>{R"({"t":"action","name":"signout"})"});
}

TEST(SessionViewTest, AConfirmationLeftOpenClosesWhenTheSessionLeavesLive) {
    UiRig rig;
    OpenedSession s = openLive(rig);
    SessionView& view = viewOf(rig, s);
    view.toolbar().commands().back()->click();  // restart
    rig.settle();
    // A QPointer turns null when its object is deleted, so the check further down proves that the
    // dialog is destroyed and not merely hidden.
    QPointer<ConfirmDialog> asked = view.confirmation();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(rig.app->dialogs().up());

    // Restarted from the device itself; the session waits and then resumes.
    rig.supportDeliver(protocol::SessionEnded(s.session->sessionId(), "reboot").toJson());
    EXPECT_FALSE(asked) << "the question about the old session is gone";
    EXPECT_FALSE(rig.app->dialogs().up());
    const std::string request = "req-resume";
    // The last argument names the session that this one resumes. The old session object is kept
    // and goes live again under the broker's new id, so an answer to the old question would have
    // reached the restarted device.
    rig.supportDeliver(protocol::SessionStarted(request, "s-2", "dev-1", "office-pc",
                                                protocol::DevicePlatform::windows, {}, std::nullopt,
                                                s.session->sessionId())
                           .toJson());
    // Replaces the control channel in s with that of the new peer connection; the old one would
    // show nothing of the resumed session.
    goLive(rig, s);
    EXPECT_TRUE(s.session->canControl());
    EXPECT_TRUE(s.takeSent().empty()) << "nothing restarts the device a second time";
}

TEST(SessionViewTest, RecordingPillAndTheAnnouncementThatRevealsTheFile) {
    UiRig rig;
    OpenedSession s = openLive(rig, {.deviceName = "office-pc"});
    deliverPicture(rig, s);
    SessionView& view = viewOf(rig, s);
    RecordingControl& control = view.toolbar().recording();
    control.recordButton()->click();
    rig.settle();
    ASSERT_TRUE(control.pill()->isVisible());
    EXPECT_EQ(control.pillText(), "Запись 00:00 / 10:00");
    // The pill rounds down, unlike the countdown of the prompt: 65.5 s read 01:05.
    rig.clock.advance(65'500ms);
    EXPECT_EQ(control.pillText(), "Запись 01:05 / 10:00");

    // While a recording runs the pill is also its stop button; afterwards the record button takes
    // its place again.
    control.pill()->click();
    rig.settle();
    EXPECT_FALSE(control.pill()->isVisible());
    EXPECT_TRUE(control.recordButton()->isVisible());
    ASSERT_EQ(rig.recordings.size(), 1u);
    // The fake keeps the names of all files it was asked for, so the last one belongs to the
    // recording just made.
    const std::string path = "/videos/" + rig.recordings[0]->names.back();
    EXPECT_EQ(rig.app->messages().text(), QString::fromStdString("Запись сохранена: " + path));
    QPushButton* reveal = toastAction(rig);
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->text(), "Показать в папке");
    reveal->click();
    ASSERT_EQ(rig.recordings[0]->revealed.size(), 1u);
    EXPECT_EQ(rig.recordings[0]->revealed[0].path, path);

    // The second one runs into the ten-minute limit.
    control.recordButton()->click();
    rig.settle();
    // Nobody clicks stop here: reaching exactly ten minutes ends the recording and chooses the
    // other text.
    rig.clock.advance(10min);
    rig.settle();
    EXPECT_EQ(
        rig.app->messages().text(),
        QString::fromStdString("Запись остановлена: прошло 10 минут. Файл сохранён: /videos/" +
                               rig.recordings[0]->names.back()));
    // Checks one second before and one second after the ten seconds, so the exact instant is left
    // open.
    rig.clock.advance(9s);
    EXPECT_FALSE(rig.app->messages().text().isEmpty()) << "shown for 10 seconds";
    rig.clock.advance(2s);
    EXPECT_TRUE(rig.app->messages().text().isEmpty());
}

TEST(SessionViewTest, ARecorderErrorIsAnnouncedOnceAndAnOldOneNotAgain) {
    UiRig rig;
    OpenedSession s = openLive(rig);
    deliverPicture(rig, s);
    SessionView& view = viewOf(rig, s);
    // The recorder's fake exists as soon as the session does, before any recording, and so can be
    // told to fail ahead of the click.
    ASSERT_EQ(rig.recordings.size(), 1u);
    rig.recordings[0]->failStart = true;
    view.toolbar().recording().recordButton()->click();
    rig.settle();
    EXPECT_EQ(rig.app->messages().text(), "Не удалось начать запись");

    // The message is cleared first, so that a repeated announcement would show. The result frame
    // then makes the session report a change while the old error is still set.
    rig.app->messages().dismiss();
    s.control->receive(R"({"t":"result","of":"lock","ok":true,"message":"Готово"})");
    rig.settle();
    EXPECT_EQ(rig.app->messages().text(), "") << "the same error is not news";

    // A view made later for the same session stays quiet about it.
    SessionView later(
        s.session, [] {}, *rig.support, rig.clock, rig.app.get());
    later.show();
    rig.settle();
    EXPECT_EQ(rig.app->messages().text(), "");
}

TEST(SessionViewTest, SwitchingTabsKeepsTheViewAndGivesTheKeyboardBack) {
    UiRig rig;
    // The ids must differ, since the support side finds sessions by id and both are open at once.
    OpenedSession first = openLive(rig, {.id = "s-1"});
    SessionView* view = &viewOf(rig, first);
    OpenedSession second = openLive(rig, {.id = "s-2"});
    rig.app->activateWindow();
    // Opening the second session brought its tab to the front, so the first view is hidden without
    // having been closed.
    EXPECT_FALSE(view->isVisible());
    rig.app->shell().select(first.session);
    rig.settle();
    EXPECT_EQ(&viewOf(rig, first), view) << "the same view, not rebuilt";
    EXPECT_TRUE(view->screen().hasFocus()) << "keys reach the device without a click first";
    // Goes to whatever has the focus. One frame on the first session and none on the second show
    // that the keyboard followed the tab.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(first.takeSent().size(), 1u);
    EXPECT_TRUE(second.takeSent().empty());
}
