/*
 * These tests drive the whole app window through a rig with a clock that they move by hand, and
 * check the dialog that asks the person at the device to allow or decline an incoming session. A
 * test typically brings in a session, lets the rig settle, sends real mouse and key events, and
 * then looks at the service to see whether the approval is still open. Together they fix how the
 * approval stacks over other layers, that it is answered by mouse and not by key, and what it
 * says.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/home/approval_dialog.h"
#include "app/ui/home/approval_prompt.h"
#include "app/ui/home/session_bar.h"
#include "app/ui/rating/device_rating_overlay.h"
#include "app/ui/shell/barrier.h"
#include "app/ui/shell/dialog_host.h"
#include "app/ui/shell/save_file_dialog.h"
#include "tests/ui/ui_rig.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;

namespace {

// Null when there is no session, when the session needs no approval, or when it has been answered;
// so non-null means that the question still waits.
const device::PendingApproval* openApproval(UiRig& rig) {
    const device::IncomingSession* s = rig.device.service->session();
    return s != nullptr && s->approval && !s->approval->answered() ? s->approval.get() : nullptr;
}

// Whatever a real click at the centre of target would reach in the window.
QWidget* hitAt(UiRig& rig, QWidget* target) {
    // The centre is mapped to window coordinates, and childAt gives the innermost visible widget
    // there. If a barrier covers the target, the result is the barrier or something in it.
    return rig.app->childAt(target->mapTo(rig.app.get(), target->rect().center()));
}

bool inside(const QWidget* ancestor, const QWidget* w) {
    return w == ancestor || ancestor->isAncestorOf(w);
}

}  // namespace

// Builds three layers, a session view, an in-app dialog over it and the approval on top, then
// removes them from the top down. At each step the text in the two fields shows which layer got
// the keys.
TEST(ApprovalTest, ComesOverASessionTabAndAnInAppDialogAndTakesEveryKey) {
    UiRig rig;
    rig.deviceWithCode();
    QPointer<QLineEdit> remote;
    // The QPointer lets the test reach the view that the app creates and owns, and turns null if
    // the app deletes it.
    rig.app->setSessionViewFactory([&](auto, auto, QWidget* parent) {
        remote = new QLineEdit(parent);
        return remote.data();
    });
    rig.openSession("s-sup");
    ASSERT_TRUE(remote);
    ASSERT_TRUE(remote->isVisible()) << "the new tab is selected";
    remote->setFocus();
    QTest::keyClicks(remote, "a");
    EXPECT_EQ(remote->text(), "a");

    auto* dialog = new QWidget;
    auto* field = new QLineEdit(dialog);
    new QVBoxLayout(dialog);
    dialog->layout()->addWidget(field);
    ASSERT_TRUE(openInAppDialog(remote, dialog));
    field->setFocus();
    // The keys are addressed to the view itself, not to the focused widget, so moving the focus
    // alone would not keep them out.
    QTest::keyClicks(remote, "zz");
    EXPECT_EQ(remote->text(), "a")
        << "the dialog's barrier already keeps keys from the session view";
    QTest::keyClicks(field, "b");
    EXPECT_EQ(field->text(), "b");

    rig.device.incoming("s-dev");
    rig.settle();
    ApprovalDialog* approval = rig.app->approval().dialog();
    ASSERT_NE(approval, nullptr);
    EXPECT_TRUE(approval->isVisible());
    EXPECT_EQ(Barrier::topmost(rig.app.get()), &rig.app->approval().barrier());
    EXPECT_TRUE(inside(approval, hitAt(rig, approval->allowButton())));
    EXPECT_TRUE(inside(&rig.app->approval().barrier(), hitAt(rig, field)))
        << "the dialog beneath cannot be clicked";

    QTest::keyClicks(field, "typed");
    QTest::keyClicks(remote, "typed");
    // Tab must not carry the focus out of the approval: the "x" typed after it may not turn up in
    // either field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "x");
    EXPECT_EQ(field->text(), "b");
    EXPECT_EQ(remote->text(), "a");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_NE(openApproval(rig), nullptr) << "Escape does not dismiss the approval";

    // The approval ignores clicks until it has been up for one second.
    rig.clock.advance(1s);
    QTest::mouseClick(approval->allowButton(), Qt::LeftButton);
    rig.settle();
    // The offscreen platform activates every window it shows, the session bar too; a real
    // window system leaves the keyboard where it was, as the bar accepts no focus.
    ASSERT_TRUE(rig.app->sessionBar().windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    rig.app->window()->activateWindow();
    rig.settle();
    EXPECT_EQ(openApproval(rig), nullptr);
    EXPECT_TRUE(rig.device.service->session()->accepted);
    EXPECT_FALSE(rig.app->approval().barrier().up());
    EXPECT_EQ(QApplication::focusWidget(), field) << "focus goes back to where it was";
    QTest::keyClicks(field, "c");
    // The "b" from before the approval plus the new "c"; nothing typed in between got through.
    EXPECT_EQ(field->text(), "bc");

    dialog->close();
    rig.settle();
    EXPECT_FALSE(rig.app->dialogs().up());
    EXPECT_EQ(QApplication::focusWidget(), remote) << "and back to the session view";
    QTest::keyClicks(remote, "d");
    EXPECT_EQ(remote->text(), "ad");
}

// Somebody typing when the question appears must not answer it by accident, so neither button may
// be a default one or hold the focus.
TEST(ApprovalTest, NothingOnTheKeyboardAnswersIt) {
    UiRig rig;
    rig.deviceWithCode();
    rig.device.incoming("s1");
    rig.settle();
    ApprovalDialog* dialog = rig.app->approval().dialog();
    ASSERT_NE(dialog, nullptr);
    for (QPushButton* b : {dialog->allowButton(), dialog->declineButton()}) {
        EXPECT_FALSE(b->isDefault());
        EXPECT_FALSE(b->autoDefault());
        EXPECT_FALSE(b->hasFocus());
    }
    rig.clock.advance(2s);  // armed for clicks, still not for keys
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        // Sent both to whatever has the focus and straight to the allow button, as either could
        // lead to a click.
        QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClick(dialog->allowButton(), key);
    }
    rig.settle();
    EXPECT_NE(openApproval(rig), nullptr);
    EXPECT_EQ(rig.app->approval().dialog(), dialog);
}

// Runs once for each button. Clicks at 0 ms and 999 ms are ignored, and the one at 1000 ms counts.
TEST(ApprovalTest, ButtonsAnswerOnceAndOnlyAfterTheFirstSecond) {
    struct Case {
        bool allow;
        bool sessionAfter;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.allow ? "allow" : "decline");
        UiRig rig;
        rig.deviceWithCode();
        rig.device.incoming("s1");
        rig.settle();
        ApprovalDialog* dialog = rig.app->approval().dialog();
        ASSERT_NE(dialog, nullptr);
        QPushButton* button = c.allow ? dialog->allowButton() : dialog->declineButton();
        // A QPointer, because a click might delete the dialog along with this button.
        QPointer<QPushButton> other = c.allow ? dialog->declineButton() : dialog->allowButton();

        QTest::mouseClick(button, Qt::LeftButton);
        rig.clock.advance(999ms);
        QTest::mouseClick(button, Qt::LeftButton);
        rig.settle();
        ASSERT_NE(openApproval(rig), nullptr) << "a click in the first second is not an answer";

        rig.clock.advance(1ms);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(other) << "the dialog outlives its own button's click";
        // Clicked before the rig settles, while the dialog still exists: the opposite answer must
        // not replace the first.
        QTest::mouseClick(other, Qt::LeftButton);
        rig.settle();
        EXPECT_EQ(openApproval(rig), nullptr);
        // Allowing keeps the session, declining removes it.
        EXPECT_EQ(rig.device.service->session() != nullptr, c.sessionAfter);
        if (c.sessionAfter) {
            EXPECT_TRUE(rig.device.service->session()->accepted)
                << "the second button changed nothing";
        }
        EXPECT_EQ(rig.app->approval().dialog(), nullptr) << "closed by the service's notice";
    }
}

TEST(ApprovalTest, ShowsWhoAndTheCountdownAndEachApprovalGetsAFreshDialog) {
    UiRig rig;
    rig.deviceWithCode();
    device::testing::Incoming f;
    // The dialog shows this account without the part before the colon, as "anna".
    f.accountId = "tarvo:anna";
    f.signedIn = true;
    f.tarvoSession = true;
    rig.device.incoming("s1", f);
    rig.settle();
    QPointer<ApprovalDialog> first = rig.app->approval().dialog();
    ASSERT_TRUE(first);
    EXPECT_TRUE(
        first->text().contains("Кто подключается: <span style=\"font-weight:600\">anna</span>"))
        << "who in semi-bold";
    EXPECT_TRUE(first->text().contains("Разрешение действует только на этот сеанс из Tarvo."));
    EXPECT_FALSE(rig.app->approval().bannerShown()) << "the portal band waits for the answer";
    EXPECT_EQ(first->countdownText(), "Без ответа подключение будет отклонено через 01:00");
    rig.clock.advance(1500ms);
    // 58.5 seconds remain, and the countdown rounds down to 58.
    EXPECT_EQ(first->countdownText(), "Без ответа подключение будет отклонено через 00:58");

    rig.clock.advance(1s);
    QTest::mouseClick(first->declineButton(), Qt::LeftButton);
    rig.settle();
    EXPECT_FALSE(first) << "the answered dialog is gone";

    // An account name with tags in it must come out escaped, since the dialog's text is rich text.
    f.accountId = "<b>x</b>";
    rig.device.incoming("s2", f);
    rig.settle();
    ApprovalDialog* second = rig.app->approval().dialog();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->text().contains("&lt;b&gt;x&lt;/b&gt;")) << "a broker text is never markup";
    // The second approval starts from its own full minute, not from what the first had left.
    EXPECT_EQ(second->countdownText(), "Без ответа подключение будет отклонено через 01:00");
}

TEST(ApprovalTest, RatingOverlaySitsAboveInAppDialogsAndBelowTheApproval) {
    UiRig rig;
    rig.deviceWithCode();
    auto* dialog = new QWidget;
    auto* field = new QLineEdit(dialog);
    new QVBoxLayout(dialog);
    dialog->layout()->addWidget(field);
    ASSERT_TRUE(openInAppDialog(rig.app.get(), dialog));
    field->setFocus();
    rig.device.startAllowed("s1");
    // The rating card is expected after a session that went live and then ended.
    rig.device.goLive();
    rig.device.endByBroker("s1", "support");
    rig.settle();
    ASSERT_TRUE(rig.app->ratingOverlay().up());
    EXPECT_EQ(Barrier::topmost(rig.app.get()), &rig.app->ratingOverlay());
    EXPECT_TRUE(inside(&rig.app->ratingOverlay(), hitAt(rig, field)));
    QTest::keyClicks(field, "typed");
    EXPECT_EQ(field->text(), "") << "the dialog beneath the rating card gets no keys";

    rig.device.incoming("s2");
    rig.settle();
    // The approval comes out on top although the rating card was up first.
    EXPECT_EQ(Barrier::topmost(rig.app.get()), &rig.app->approval().barrier());
}

TEST(ApprovalTest, PortalTextsFollowTheConsentOffer) {
    UiRig rig;
    struct Case {
        bool portal;
        bool consent;
        const char* text;  // nullptr: no portal line
    };
    const Case cases[] = {
        {true, true,
         "После подключения этот сотрудник сможет повторно подключаться из Tarvo без запроса в "
         "Lumora в течение 24 часов. Отозвать разрешение можно в настройках."},
        {true, false, "Разрешение действует только на этот сеанс из Tarvo."},
        {false, false, nullptr},
    };
    for (const Case& c : cases) {
        auto approval = std::make_shared<device::PendingApproval>(
            "anna", c.portal, c.consent, core::Deadline(rig.clock.now() + 60s, 60s, rig.clock));
        // Built directly from an approval, with no session behind it, so that each mix of the two
        // flags can be tried.
        ApprovalDialog dialog(approval, *rig.device.service, rig.clock);
        const QStringList lines = dialog.text().split(u'\n');
        // The portal text is the third line of the dialog. Where there is none, value(2) gives an
        // empty string instead of failing on a short list.
        EXPECT_EQ(lines.value(2), c.text ? QString(c.text) : QString()) << c.portal << c.consent;
    }
}

TEST(ApprovalTest, StaysAnswerableWhileTheSaveDialogIsOpen) {
    UiRig rig;
    rig.deviceWithCode();
    // The outer optional says whether the coroutine has finished, the inner one whether a file was
    // chosen.
    std::optional<std::optional<QString>> chosen;
    auto ask = [&]() -> QCoro::Task<void> {
        // Named: GCC 12 destroys temporaries that live across a co_await twice.
        const app::SaveFileRequest request{"lumora-stats-2025-03-01.txt", "Текст", "txt"};
        std::optional<QString> file = co_await askSaveFile(rig.app.get(), request);
        chosen.emplace(std::move(file));
    };
    // The coroutine is suspended while the chooser is open, so the test goes on; the task is kept
    // in a variable until the chooser closes.
    QCoro::Task<void> asking = ask();
    rig.settle();
    QFileDialog* dialog = nullptr;
    // askSaveFile does not hand out its dialog, so the test looks for it among the visible
    // top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) {
            dialog = d;
        }
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal) << "a modal chooser would block the approval";
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Текст (*.txt)"});

    rig.device.incoming("s1");
    rig.settle();
    rig.clock.advance(1s);
    ASSERT_NE(rig.app->approval().dialog(), nullptr);
    QTest::mouseClick(rig.app->approval().dialog()->allowButton(), Qt::LeftButton);
    rig.settle();
    EXPECT_EQ(openApproval(rig), nullptr);
    EXPECT_TRUE(rig.device.service->session()->accepted);

    // Closing the chooser resumes the coroutine, which then stores an empty choice.
    dialog->reject();
    rig.settle();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_FALSE(chosen->has_value()) << "cancelled";
}
