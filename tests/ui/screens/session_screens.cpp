// The session view's review states: connecting, live with a test picture (Windows, Linux
// and Android toolbars, the Linux Ctrl+Alt+Del menu, recording, a result, no control),
// rebooting, a confirmation, ended.
#include <QAbstractButton>
#include <QApplication>
#include <QMenu>

#include "app/protocol/messages.h"
#include "app/ui/session/ctrl_alt_del_menu.h"
#include "app/ui/session/recording_control.h"
#include "app/ui/session/session_toolbar.h"
#include "app/ui/session/session_view.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/widgets/icon_button.h"
#include "tests/ui/screens/screen_states.h"
#include "tests/ui/session_rig.h"

namespace lumora::ui::testing {

using namespace std::chrono_literals;

namespace {

// The shell looks a view up by its session, and the cast gives null if it has no SessionView for
// it. The set-ups below use the result unchecked, so pass a session that was opened on this same
// rig.
SessionView* viewOf(UiRig& rig, const OpenedSession& s) {
    return qobject_cast<SessionView*>(rig.app->shell().viewOf(s.session.get()));
}

// The order matters: the device has its code before the session opens, and the picture comes last
// because it goes to the renderer that openLive recorded.
OpenedSession liveWithPicture(UiRig& rig, const SessionSetup& setup) {
    rig.deviceWithCode();
    OpenedSession s = openLive(rig, setup);
    deliverPicture(rig, s);
    return s;
}

// Plays a frame as if the device had sent it and settles, so the view has taken it in before the
// next one. The session must be live: control is null until then.
void receive(UiRig& rig, OpenedSession& s, const std::string& frame) {
    s.control->receive(frame);
    rig.settle();
}

}  // namespace

// The set-ups capture nothing and each works on the rig it is handed, so a new state can be added
// anywhere in the list without touching the others.
std::vector<ScreenState> sessionScreens() {
    return {
        {"session-connecting",
         [](UiRig& rig) {
             rig.deviceWithCode();
             openSession(rig, {.deviceName = "Бухгалтерия-ПК", .expiresIn = 10min});
         }},
        {"session-waiting-approval",
         [](UiRig& rig) {
             rig.deviceWithCode();
             OpenedSession s =
                 openSession(rig, {.deviceName = "Бухгалтерия-ПК", .expiresIn = 10min});
             // The prompt lasts 60 s and 18 s of it pass, so the note is rendered at 0:42.
             rig.supportDeliver(protocol::SessionWaiting(s.session->sessionId(), 60).toJson());
             rig.clock.advance(18s);
         }},
        {"session-ended-unanswered",
         [](UiRig& rig) {
             rig.deviceWithCode();
             OpenedSession s =
                 openSession(rig, {.deviceName = "Бухгалтерия-ПК", .expiresIn = 10min});
             rig.supportDeliver(protocol::SessionWaiting(s.session->sessionId(), 60).toJson());
             // The prompt's whole minute runs out before the end is delivered, as when nobody
             // answers.
             rig.clock.advance(60s);
             rig.supportDeliver(
                 protocol::SessionEnded(s.session->sessionId(), "unanswered").toJson());
         }},
        {"session-live-windows",
         [](UiRig& rig) {
             liveWithPicture(rig, {.deviceName = "Бухгалтерия-ПК", .expiresIn = 10min});
             // 83 s off the ten minutes leaves 8:37 to the deadline.
             rig.clock.advance(83s);
         }},
        {"session-live-android",
         [](UiRig& rig) {
             rig.deviceWithCode();
             // Opened by hand because liveWithPicture delivers the default landscape picture,
             // while a tablet held upright needs 1080x1920. The deadline is under a minute away.
             OpenedSession s = openLive(rig, {.deviceName = "Galaxy Tab A8 — склад",
                                              .platform = protocol::DevicePlatform::android,
                                              .expiresIn = 50s});
             deliverPicture(rig, s, {1080, 1920});
         }},
        {"session-live-linux",
         [](UiRig& rig) {
             // The platform stays at its default, windows: a Linux device is told apart by its os
             // value alone.
             liveWithPicture(rig, {.deviceName = "ubuntu-desk", .os = "linux", .expiresIn = 10min});
             rig.clock.advance(83s);
         }},
        {"session-linux-menu",
         [](UiRig& rig) {
             OpenedSession s = liveWithPicture(rig, {.deviceName = "ubuntu-desk", .os = "linux"});
             CtrlAltDelMenu* button = viewOf(rig, s)->toolbar().ctrlAltDel();
             button->openMenu();
             // The offscreen screen is smaller than the review window and pushes the menu
             // inside it; put it back under its button.
             button->menu()->move(button->mapToGlobal(QPoint(0, button->height())));
             rig.settle();
         }},
        {"session-recording",
         [](UiRig& rig) {
             OpenedSession s =
                 liveWithPicture(rig, {.deviceName = "Бухгалтерия-ПК", .expiresIn = 10min});
             // The record button is disabled until a first frame has arrived, hence the picture
             // before the click. The 125 s are added once the recording runs, which puts the pill
             // at 02:05.
             viewOf(rig, s)->toolbar().recording().recordButton()->click();
             rig.settle();
             rig.clock.advance(125s);
         }},
        {"session-result-failed-no-control",
         [](UiRig& rig) {
             OpenedSession s = liveWithPicture(rig, {.deviceName = "Бухгалтерия-ПК"});
             // The info frame takes control away and brings up the warning. The failed result that
             // follows has an empty message, so its bar falls back on the action's name, and both
             // bars are in the render.
             receive(
                 rig, s,
                 R"({"t":"info","platform":"windows","screenW":1920,"screenH":1080,"controlEnabled":false})");
             receive(rig, s, R"({"t":"result","of":"taskmgr","ok":false,"message":""})");
         }},
        {"session-result-ok",
         [](UiRig& rig) {
             OpenedSession s = liveWithPicture(rig, {.deviceName = "Бухгалтерия-ПК"});
             receive(rig, s,
                     R"({"t":"result","of":"lock","ok":true,"message":"Экран заблокирован"})");
         }},
        {"session-confirm-reboot",
         [](UiRig& rig) {
             OpenedSession s = liveWithPicture(rig, {.deviceName = "Бухгалтерия-ПК"});
             // Restart is the last button of the row. The question it opens is left unanswered.
             viewOf(rig, s)->toolbar().commands().back()->click();
             rig.settle();
         }},
        {"session-rebooting",
         [](UiRig& rig) {
             OpenedSession s = liveWithPicture(rig, {.deviceName = "Бухгалтерия-ПК"});
             // The first message brings the time until which the view waits, the second the end
             // whose reason "reboot" shows the rebooting note instead of the ended overlay.
             rig.supportDeliver(
                 protocol::SessionRebooting(s.session->sessionId(), rig.clock.now() + 10min)
                     .toJson());
             rig.supportDeliver(protocol::SessionEnded(s.session->sessionId(), "reboot").toJson());
         }},
        {"session-ended",
         [](UiRig& rig) {
             OpenedSession s = liveWithPicture(rig, {.deviceName = "Бухгалтерия-ПК"});
             rig.supportDeliver(protocol::SessionEnded(s.session->sessionId(), "device").toJson());
             rig.clock.advance(5s);
         }},
    };
}

}  // namespace lumora::ui::testing
