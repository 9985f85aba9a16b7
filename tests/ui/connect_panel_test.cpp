/*
 * Checks the path of a support code from keystrokes to the request on the wire and back to the
 * panel. Edits pass through the formatter into the field, Enter or the button asks the support
 * service to connect, and the rig records what its links send. The tests then deliver broker
 * replies by hand. A request waits until SupportReady arrives, and replies are matched by the
 * requestId read from the last message sent, so that message must be read before anything else is
 * sent.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/texts/outcome_texts.h"
#include "app/ui/home/code_input_formatter.h"
#include "app/ui/home/connect_panel.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/shell/desktop_shell.h"
#include "tests/ui/ui_rig.h"

using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;

namespace {

ConnectPanel& panel(UiRig& rig) {
    return rig.app->shell().home().connectPanel();
}

// Collects codes from every link in the order sent, so a duplicate request shows up even if it
// went out on another link.
std::vector<std::string> connectsSent(UiRig& rig) {
    std::vector<std::string> codes;
    for (const auto& link : rig.supportLinks) {
        for (const auto& m : link->sent) {
            if (m.value("type", "") == "session.connect") {
                codes.push_back(m.value("code", ""));
            }
        }
    }
    return codes;
}

}  // namespace

// Separators are dropped, digits stop at six, and the blank appears once a fourth digit follows:
// "12-34 56" becomes 123456 and then "123 456", while "123 " loses its blank.
TEST(ConnectPanelTest, FormatterRewritesEveryEdit) {
    const std::pair<const char*, const char*> cases[] = {
        {"12345678", "123 456"},
        {"12-34 56", "123 456"},
        {"1234", "123 4"},
        {"123 ", "123"},
        {"abc", ""},
        {"123", "123"},
    };
    for (const auto& [typed, shown] : cases) {
        const CodeEdit edit = formatCodeEdit(typed);
        EXPECT_EQ(edit.text, shown) << typed;
        EXPECT_EQ(edit.cursor, edit.text.size()) << typed;
    }
}

TEST(ConnectPanelTest, TypingPastingAndTheButtonState) {
    UiRig rig;
    ConnectPanel& p = panel(rig);
    QLineEdit* field = rig.find<QLineEdit>("code-field");
    QPushButton* button = rig.find<QPushButton>("connect-button");
    ASSERT_EQ(field, p.field());
    ASSERT_EQ(button, p.button());
    EXPECT_EQ(field->placeholderText(), "000 000");

    field->setFocus();
    QTest::keyClicks(field, "12345");
    EXPECT_EQ(field->text(), "123 45");
    EXPECT_FALSE(button->isEnabled()) << "five digits";
    // The 6 completes the code; 7 and 8 are dropped instead of pushing out earlier digits.
    QTest::keyClicks(field, "678");
    EXPECT_EQ(field->text(), "123 456") << "at most six digits";
    EXPECT_TRUE(button->isEnabled());
    // The third Backspace leaves "123 ", which the formatter shortens to "123".
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    EXPECT_EQ(field->text(), "123") << "no trailing blank";
    field->selectAll();
    field->insert("12-34 56");  // a paste goes through the same formatter
    // QLineEdit::insert() does not emit textEdited, the signal for user edits, so it is raised by
    // hand here.
    emit field->textEdited(field->text());
    EXPECT_EQ(field->text(), "123 456");
    // Seven is the end of the text: six digits and one blank.
    EXPECT_EQ(field->cursorPosition(), 7);

    QTest::keyClick(field, Qt::Key_Return);  // Enter connects like the button
    EXPECT_EQ(connectsSent(rig).size(), 0u) << "the link is not ready yet";
    EXPECT_TRUE(p.spinnerShown());
    EXPECT_FALSE(button->isEnabled()) << "pending";
    EXPECT_TRUE(button->text().isEmpty());
    QTest::keyClick(field, Qt::Key_Return);
    // Readiness releases the waiting request. The second Enter came while the first was pending
    // and must not have queued another.
    rig.supportDeliver(protocol::SupportReady("acc", 10, false, std::nullopt).toJson());
    EXPECT_EQ(connectsSent(rig), (std::vector<std::string>{"123456"}))
        << "one request for two Enters";
}

TEST(ConnectPanelTest, ARefusedCodeStaysAndASuccessClearsTheField) {
    UiRig rig;
    ConnectPanel& p = panel(rig);
    QLineEdit* field = p.field();
    field->setFocus();
    QTest::keyClicks(field, "12");
    QTest::keyClick(field, Qt::Key_Enter);
    EXPECT_TRUE(connectsSent(rig).empty()) << "fewer than six digits do nothing";
    // An incomplete code does not even open a link.
    EXPECT_TRUE(rig.supportLinks.empty());

    QTest::keyClicks(field, "3456");
    QTest::mouseClick(p.button(), Qt::LeftButton);
    rig.supportDeliver(protocol::SupportReady("acc", 10, false, std::nullopt).toJson());
    const std::string request = rig.supportLinks.back()->sent.back().value("requestId", "");
    rig.supportDeliver(protocol::SessionRejected(request, "invalid_code", std::nullopt).toJson());
    EXPECT_EQ(field->text(), "123 456");
    EXPECT_EQ(p.errorShown(), "Неверный или устаревший код. Попросите текущий код устройства");
    EXPECT_FALSE(p.spinnerShown());
    EXPECT_TRUE(p.button()->isEnabled());
    EXPECT_EQ(p.button()->text(), "Подключиться");

    // A session this panel did not ask for (another request's) leaves the code alone.
    ASSERT_TRUE(rig.app->services().support.connect("654321"));
    rig.supportDeliver(protocol::SupportReady("acc", 10, false, std::nullopt).toJson());
    const std::string other = rig.supportLinks.back()->sent.back().value("requestId", "");
    rig.started("s0", other);
    EXPECT_EQ(field->text(), "123 456");
    rig.app->shell().select(nullptr);  // back to the home tab

    // The refused code is still in the field, so the click sends it again under a new request;
    // this time the session start matches and clears the field.
    QTest::mouseClick(p.button(), Qt::LeftButton);
    const std::string again = rig.supportLinks.back()->sent.back().value("requestId", "");
    rig.started("s1", again);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(p.errorShown().isEmpty());
}
