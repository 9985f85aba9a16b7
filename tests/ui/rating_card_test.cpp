/*
 * Checks the rating card, first alone on a prompt and a fake clock, then as the overlay of the
 * whole application. The prompt holds the state: clicks on the card change it, and the card
 * redraws its stars, buttons and result line from it. Submitting calls the prompt's callback, and
 * the answer comes back through answered(). The overlay test goes through a real session end,
 * which is what makes the device service hold a prompt.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/ui/rating/device_rating_overlay.h"
#include "app/ui/rating/rating_card.h"
#include "tests/ui/ui_rig.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;
using quality::RatingState;

namespace {

// What the card offers at one moment. Stars are judged by being enabled, buttons by being visible,
// and the first star stands for all five.
struct Shown {
    bool stars;
    bool skip;
    bool send;
    bool hide;
    QString result;
};

Shown shown(const RatingCard& card) {
    return {card.star(1)->isEnabled(), card.skipButton()->isVisible(),
            card.sendButton()->isVisible(), card.hideButton()->isVisible(), card.resultText()};
}

}  // namespace

TEST(RatingCardTest, EachStateShowsItsLineAndButtons) {
    const QString failed = "Оценку не удалось сохранить: сессия завершилась слишком давно.";
    struct Case {
        const char* name;
        std::function<void(quality::RatingPrompt&)> drive;
        Shown expected;
    };
    const Case cases[] = {
        {"open", [](auto&) {}, {true, true, true, false, {}}},
        {"sending",
         [](auto& p) { p.select(4), p.submit(); },
         {false, false, false, true, "Отправляем оценку…"}},
        {"sent",
         [](auto& p) { p.select(4), p.submit(), p.answered(true); },
         {false, false, false, true, "Спасибо! Оценка 4 из 5 отправлена."}},
        {"failed",
         [](auto& p) { p.select(2), p.submit(), p.answered(false); },
         {false, false, false, true, failed}},
        {"closed", [](auto& p) { p.skip(); }, {false, false, false, true, failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::FakeClock clock;
        int submitted = 0;
        // The prompt is declared before the card that points to it, so it is destroyed after the
        // card.
        quality::RatingPrompt prompt(clock, "s1", [&](auto&, const auto&) { ++submitted; });
        RatingCard card(&prompt, "office-pc", clock);
        card.show();
        // The prompt is driven after the card is shown, so the card has to follow the change and
        // not just read the state when built.
        c.drive(prompt);
        const Shown s = shown(card);
        EXPECT_EQ(s.stars, c.expected.stars);
        EXPECT_EQ(s.skip, c.expected.skip);
        EXPECT_EQ(s.send, c.expected.send);
        EXPECT_EQ(s.hide, c.expected.hide);
        EXPECT_EQ(s.result, c.expected.result);
        for (const char* id : {"rating-card", "rating-star-3", "rating-skip", "rating-send",
                               "rating-result", "rating-hide"}) {
            // findChild() searches below the card and not the card itself, so the card's own id is
            // compared directly.
            EXPECT_NE(card.objectName() == id ? &card : card.findChild<QWidget*>(id), nullptr)
                << id;
        }
    }
}

TEST(RatingCardTest, StarsSendAndTheCountdown) {
    core::FakeClock clock;
    std::vector<int> sent;
    quality::RatingPrompt prompt(
        clock, "s1", [&](auto&, const protocol::SessionRating& r) { sent.push_back(r.stars); });
    RatingCard card(&prompt, "Сессия завершена", clock);
    card.show();
    EXPECT_FALSE(card.sendButton()->isEnabled()) << "no star yet";
    EXPECT_EQ(card.countdownText(), "Окно закроется само через 60 с");
    EXPECT_EQ(card.star(2)->accessibleDescription(), "2 из 5");
    // 60 s less 1.5 s is 58.5 s, rounded down to 58.
    clock.advance(1500ms);
    EXPECT_EQ(card.countdownText(), "Окно закроется само через 58 с");

    QTest::mouseClick(card.star(3), Qt::LeftButton);
    EXPECT_EQ(prompt.stars(), 3);
    EXPECT_TRUE(card.sendButton()->isEnabled());
    QTest::mouseClick(card.sendButton(), Qt::LeftButton);
    EXPECT_EQ(sent, (std::vector<int>{3}));
    // The prompt is already sending, so its stars are disabled and the click must leave the 3 as
    // it was.
    QTest::mouseClick(card.star(5), Qt::LeftButton);
    EXPECT_EQ(prompt.stars(), 3) << "stars are inert once sent";
    QTest::mouseClick(card.hideButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.state(), RatingState::closed);
}

TEST(RatingCardTest, DeviceOverlayCoversTheWindowWhileThePromptIsHeld) {
    UiRig rig;
    rig.deviceWithCode();
    rig.device.startAllowed("s1");
    rig.device.goLive();
    rig.device.endByBroker("s1", "support");
    rig.settle();
    DeviceRatingOverlay& overlay = rig.app->ratingOverlay();
    ASSERT_TRUE(overlay.up());
    ASSERT_NE(overlay.card(), nullptr);
    EXPECT_EQ(overlay.geometry(), rig.app->rect());
    EXPECT_EQ(overlay.card()->findChild<QLabel*>()->text(), "Сессия завершена");
    // The light window colour #f6f6f4 is 246, 246, 244. Black at 54 % leaves 46 % of it, about
    // 113, 113, 112, which is 0x71, 0x71, 0x70. The pixel lies in the bottom left corner, clear of
    // the card.
    const QImage shot = rig.app->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(5, 790)), QColor(0x71, 0x71, 0x70))
        << "the window dimmed by 54 % black";

    QTest::mouseClick(overlay.card()->skipButton(), Qt::LeftButton);
    // The click closes the prompt; the overlay is checked after settling, once the service has let
    // go of it.
    rig.settle();
    EXPECT_FALSE(overlay.up()) << "the service forgets a closed prompt";
}
