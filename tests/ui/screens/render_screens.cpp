// Renders every screen state of the shell, the device panel and approval, the connect
// panel and the rating card, in light and dark, to OUT/<state>-<theme>.png at 1280 by 800
// logical pixels. Review pictures on fake services and a fake clock, not golden images.
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>
#include <functional>

#include "app/protocol/messages.h"
#include "app/ui/home/session_bar.h"
#include "app/ui/shell/dialog_host.h"
#include "app/ui/shell/lumora_app.h"
#include "app/ui/shell/russian_translations.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/text_label.h"
#include "tests/support/session_fixture.h"
#include "tests/ui/screens/screen_states.h"
#include "tests/ui/ui_rig.h"

using namespace std::chrono_literals;
using namespace lumora;
using lumora::ui::testing::UiRig;

namespace {

using Setup = std::function<void(UiRig&)>;

// Leaves a portal request unanswered so that its prompt stays open. Consent counts as present even
// as an empty object, which differs from leaving the field unset.
void portalIncoming(UiRig& rig, bool consent) {
    device::testing::Incoming f;
    f.accountId = "tarvo:anna.petrova";
    f.signedIn = true;
    f.tarvoSession = true;
    if (consent) {
        f.tarvoConsent = protocol::Json::object();
    }
    f.expiresAt = rig.clock.now() + 10min;
    rig.device.incoming("s-portal", f);
}

// Brings the device from having no code to a live session that is 83 s old. The limit is ten
// minutes from the start, so the banner has 517 s left and reads 08:37. Callers must not set up a
// code or session of their own first.
void deviceSessionLive(UiRig& rig, bool portal) {
    rig.deviceWithCode();
    device::testing::Incoming f;
    f.accountId = portal ? "tarvo:anna.petrova" : "ivan.smirnov";
    f.signedIn = true;
    f.tarvoSession = portal;
    f.expiresAt = rig.clock.now() + 10min;
    rig.device.startAllowed("s-dev", f);
    rig.device.goLive();
    rig.clock.advance(83s);
}

// Ends a live session so that the service holds a rating prompt. The rating states below use
// ratingPrompt() straight after this, so the session has to be ended here.
void deviceRating(UiRig& rig) {
    rig.deviceWithCode();
    rig.device.startAllowed("s-dev");
    rig.device.goLive();
    rig.device.endByBroker("s-dev", "support");
    rig.settle();
}

// Sends one key press per character, because QLineEdit reports such edits through textEdited and
// the formatter then runs on each of them. Setting the text from code would not emit that signal.
// The key code is 0 since the field takes the character from the event's text.
void typeCode(UiRig& rig, const QString& text) {
    auto* field = rig.find<QLineEdit>("code-field");
    field->setFocus();
    field->clear();
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
    rig.settle();
}

// Opens a session on the support side and takes it as far as its control channel, so that its tab
// shows a session in progress.
void liveSupportSession(UiRig& rig, const std::string& id, const std::string& name) {
    auto session = rig.openSession(id, name);
    rig.supportDeliver(protocol::SignalMessage(id, support::testing::offer()).toJson());
    // The channel is raised on the newest peer connection, so no other connection may be created
    // between the offer and this line.
    rig.device.engine.lastPeerConnection()->emitDataChannel("control");
    rig.settle();
}

// The window as the user sees it: an open menu is a window of its own, drawn over it.
QPixmap withOpenMenus(QWidget& window) {
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // Takes just visible menus; other top-level windows, such as the session bar, stay out of
        // the picture.
        if (qobject_cast<QMenu*>(top) != nullptr && top->isVisible()) {
            // The difference of the two screen origins is the menu's place inside the window. With
            // the window at (100, 50) and a menu at (140, 120), the menu is drawn at (40, 70).
            painter.drawPixmap(top->mapToGlobal(QPoint()) - window.mapToGlobal(QPoint()),
                               top->grab());
        }
    }
    return picture;
}

// Each entry has a name that becomes part of the file name, a setup run on a new rig, and
// optionally a function choosing the widget to draw in place of the main window. Names must be
// unique, also among the lists added in main, or a later picture overwrites an earlier one.
const std::vector<ui::testing::ScreenState> kStates = {
    {"device-code",
     [](UiRig& rig) {
         rig.deviceWithCode("482913", 120s);
         // 87 of 120 s remain, so the ring is still in the accent colour.
         rig.clock.advance(33s);
     }},
    {"device-code-running-out",
     [](UiRig& rig) {
         rig.deviceWithCode("482913", 120s);
         // 12 of 120 s remain, a tenth of the ring, which is below 0.15 and so shown in the
         // warning colour.
         rig.clock.advance(108s);
     }},
    {"device-getting-code",
     [](UiRig& rig) {
         // Registered, but no code has been delivered, so the panel says that it is getting one.
         rig.device.connect();
         rig.settle();
     }},
    {"device-connecting", [](UiRig&) {}},
    {"device-blocked",
     [](UiRig& rig) {
         rig.deviceWithCode();
         rig.device.deliver(protocol::DeviceBlocked::instance()->toJson());
         rig.settle();
     }},
    {"device-error",
     [](UiRig& rig) {
         rig.deviceWithCode();
         rig.device.deliver(
             protocol::ErrorMessage("rate_limited", "Слишком много попыток. Повторите через 30 с")
                 .toJson());
         rig.settle();
     }},
    {"device-outcome",
     [](UiRig& rig) {
         rig.deviceWithCode();
         rig.device.startAllowed("s-dev");
         rig.device.goLive();
         rig.device.endByBroker("s-dev", "support");
         // Skipping the rating takes its overlay away, leaving the outcome in the panel uncovered.
         // The prompt exists from the end of the session, so this cannot come earlier.
         rig.device.service->ratingPrompt()->skip();
         rig.settle();
     }},
    {"device-outcome-screen-unavailable",
     [](UiRig& rig) {
         rig.deviceWithCode();
         // Must be set before the session starts, so that the start itself meets the missing
         // screen.
         rig.device.engine.capturer().setUnavailable(true);
         rig.device.startAllowed("s-dev");
         rig.settle();
     }},
    {"code-hidden", [](UiRig& rig) { deviceSessionLive(rig, false); }},
    {"approval",
     [](UiRig& rig) {
         rig.deviceWithCode();
         device::testing::Incoming f;
         f.accountId = "ivan.smirnov";
         f.signedIn = true;
         rig.device.incoming("s-ask", f);
         // Time passes with the request unanswered, so the prompt is drawn partway through its
         // wait.
         rig.clock.advance(12s);
     }},
    {"approval-portal",
     [](UiRig& rig) {
         rig.deviceWithCode();
         portalIncoming(rig, true);
         rig.clock.advance(4s);
     }},
    {"approval-over-session-tab",
     [](UiRig& rig) {
         rig.deviceWithCode();
         // The session tab is opened first and the request comes second, so the prompt has to
         // appear over a tab other than home.
         liveSupportSession(rig, "s-sup", "Бухгалтерия-ПК");
         rig.device.incoming("s-ask");
         rig.clock.advance(2s);
     }},
    {"approval-over-dialog",
     [](UiRig& rig) {
         rig.deviceWithCode();
         auto* dialog = new QFrame;
         dialog->setProperty("card", true);
         auto* column = new QVBoxLayout(dialog);
         column->setContentsMargins(24, 24, 24, 24);
         column->addWidget(ui::textLabel("Настройки", 20, QFont::Bold));
         column->addWidget(ui::textLabel("Диалог внутри окна, под запросом разрешения.", 14));
         column->addWidget(ui::makeButton("Готово", ui::ButtonVariant::primary));
         dialog->setFixedSize(420, 220);
         // The dialog is opened before the request arrives, which makes the prompt the later of
         // the two and puts the stacking order to the test.
         ui::openInAppDialog(rig.app.get(), dialog);
         rig.device.incoming("s-ask");
         rig.clock.advance(1s);
     }},
    // Portal sessions honour input only, so a recording notice shows on an ordinary one.
    {"banner-recording",
     [](UiRig& rig) {
         deviceSessionLive(rig, false);
         // The notice comes as a message on the session's channel; the flush has it handled before
         // the picture is taken.
         rig.device.channel().receive(R"({"t":"recording","on":true})");
         rig.device.flush();
         rig.settle();
     }},
    // The device's own always-on-top window, rendered alone.
    {"device-session-bar",
     [](UiRig& rig) {
         deviceSessionLive(rig, false);
         rig.device.channel().receive(R"({"t":"recording","on":true})");
         rig.device.flush();
         rig.settle();
     },
     [](UiRig& rig) -> QWidget* { return &rig.app->sessionBar(); }},
    // The smallest the window goes: the home page whole, the toolbar's overflow.
    {"narrow-window-home",
     [](UiRig& rig) {
         rig.deviceWithCode();
         rig.app->resize(rig.app->minimumSize());
     }},
    {"narrow-window-session",
     [](UiRig& rig) {
         rig.deviceWithCode();
         // The session is opened at full width and the window shrunk afterwards, so the toolbar
         // has to adapt while it is on screen.
         liveSupportSession(rig, "s-1", "Бухгалтерия-ПК");
         rig.app->resize(rig.app->minimumSize());
     }},
    {"portal-banner-over-session-tab",
     [](UiRig& rig) {
         liveSupportSession(rig, "s-sup", "Бухгалтерия-ПК");
         // This call sets up the code itself, which is why the state does not do so first.
         deviceSessionLive(rig, true);
     }},
    {"connect-idle", [](UiRig& rig) { rig.deviceWithCode(); }},
    {"connect-typed",
     [](UiRig& rig) {
         rig.deviceWithCode();
         // Four digits are not a full code, so the button stays disabled; the field reads "123 4".
         typeCode(rig, "1234");
     }},
    {"connect-connecting",
     [](UiRig& rig) {
         rig.deviceWithCode();
         typeCode(rig, "12-34 56");
         // Connects through the service. No SupportReady is delivered, so the request stays
         // waiting and the picture shows that state.
         rig.support->connect("123456");
         rig.settle();
     }},
    {"connect-error",
     [](UiRig& rig) {
         rig.deviceWithCode();
         typeCode(rig, "123456");
         // The returned request id has to go into the rejection, since the panel reacts to answers
         // for its own request.
         const std::string request = rig.connect("123456");
         rig.supportDeliver(
             protocol::SessionRejected(request, "invalid_code", std::nullopt).toJson());
     }},
    {"session-tabs",
     [](UiRig& rig) {
         rig.deviceWithCode();
         liveSupportSession(rig, "s-1", "Бухгалтерия-ПК");
         // The long name shows how a tab copes with text that does not fit. Ending the first
         // session afterwards puts an ended and a live tab side by side.
         liveSupportSession(rig, "s-2", "Склад — ноутбук кладовщика с очень длинным именем");
         rig.supportDeliver(protocol::SessionEnded("s-1", "device").toJson());
     }},
    {"rating-open",
     [](UiRig& rig) {
         deviceRating(rig);
         // 53 of the 60 s before the card closes itself are left.
         rig.clock.advance(7s);
     }},
    {"rating-selected",
     [](UiRig& rig) {
         deviceRating(rig);
         // Selecting does not send anything, so the card stays open with four stars marked.
         rig.device.service->ratingPrompt()->select(4);
         rig.clock.advance(21s);
     }},
    {"rating-sending",
     [](UiRig& rig) {
         deviceRating(rig);
         rig.device.service->ratingPrompt()->select(4);
         // No answer is delivered after this, which keeps the card in its sending state.
         rig.device.service->ratingPrompt()->submit();
         rig.settle();
     }},
    {"rating-sent",
     [](UiRig& rig) {
         deviceRating(rig);
         rig.device.service->ratingPrompt()->select(5);
         rig.device.service->ratingPrompt()->submit();
         // The confirmation names the session that deviceRating() ended, and it comes after
         // submit(), when the prompt is waiting for an answer.
         rig.device.deliver(protocol::SessionRatingSaved("s-dev").toJson());
         rig.settle();
     }},
    {"rating-failed",
     [](UiRig& rig) {
         deviceRating(rig);
         rig.device.service->ratingPrompt()->select(2);
         rig.device.service->ratingPrompt()->submit();
         // Sent while the rating awaits its answer, the error counts as the reply and the card
         // shows the failure line.
         rig.device.deliver(protocol::ErrorMessage("unavailable", "").toJson());
         rig.settle();
     }},
    {"rating-in-session-view",
     [](UiRig& rig) {
         rig.deviceWithCode();
         liveSupportSession(rig, "s-1", "Бухгалтерия-ПК");
         rig.supportDeliver(protocol::SessionEnded("s-1", "device").toJson());
         // The support side keeps a rating on the session itself, apart from the device's prompt;
         // back() is the session opened just above.
         rig.support->sessions().back()->rating()->select(3);
         rig.settle();
     }},
};

}  // namespace

int main(int argc, char** argv) {
    // QApplication chooses its platform plugin when constructed, so the variable has to be set
    // before it. A platform given by the caller is kept; without one the pictures are rendered
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ui::installRussianTranslations(app);
    const QString out =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screens");
    QDir().mkpath(out);
    QTextStream log(stdout);
    // The table is constant, so the session and settings screens are added to a copy.
    auto states = kStates;
    for (auto more : {ui::testing::sessionScreens(), ui::testing::settingsScreens()}) {
        states.insert(states.end(), more.begin(), more.end());
    }
    for (const auto& [name, setup, shown] : states) {
        for (const auto mode : {settings::ThemeMode::light, settings::ThemeMode::dark}) {
            // Each picture gets its own rig, so neither sessions nor clock time carry over between
            // states or themes.
            UiRig rig;
            // The theme is chosen before the setup runs, so widgets created by the setup start out
            // in it.
            rig.device.settings->setThemeMode(mode);
            setup(rig);
            rig.settle();
            // An entry without a third element has an empty function here, which tests false and
            // selects the main window. The widget belongs to the rig and is valid for this pass of
            // the loop.
            QWidget* target = shown ? shown(rig) : rig.app.get();
            const QString file =
                QStringLiteral("%1/%2-%3.png")
                    .arg(out, name, mode == settings::ThemeMode::light ? "light" : "dark");
            // The first picture that cannot be written ends the run with exit code 1; those
            // already saved remain.
            if (!withOpenMenus(*target).save(file)) {
                log << "could not write " << file << Qt::endl;
                return 1;
            }
            log << file << Qt::endl;
        }
    }
    return 0;
}
