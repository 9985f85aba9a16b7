// The rating prompt's state table on a fake clock, and the outbox delivering ratings
// one at a time across a link that goes down and comes back.
#include <sstream>

#include <gtest/gtest.h>

#include "app/quality/rating_outbox.h"
#include "app/quality/rating_prompt.h"
#include "core/fake_clock.h"

namespace lumora::quality {
namespace {

using namespace std::chrono_literals;

// Checks how a rating moves from the user's choice to a confirmed delivery, with time driven by
// hand. The first tests run a prompt alone: text steps or direct calls change its state, and
// advancing the fake clock fires its timeouts. The outbox tests join prompts to a queue through
// the submit callback, and a switchable link accepts or refuses each message. Answers enter
// through the outbox, which updates the matching prompt if it still exists and then offers the
// next rating.
const char* name(RatingState s) {
    switch (s) {
        case RatingState::open:
            return "open";
        case RatingState::sending:
            return "sending";
        case RatingState::sent:
            return "sent";
        case RatingState::failed:
            return "failed";
        case RatingState::closed:
            return "closed";
    }
    // Reached only for a value outside the listed states. Leaving out a default label lets
    // compiler switch warnings point at a newly added state.
    return "?";
}

// Steps: "select N", "submit", "skip", "dismiss", "answer ok|fail", "dispose", "wait S".
TEST(RatingPrompt, StateTable) {
    struct Case {
        const char* steps;
        const char* state;
        int stars;
        int submitted;
    };
    // Each row gets a fresh clock and prompt, so times count from zero. In the last row,
    // submission at 59 s and the answer at 73 s stay inside the 15-second answer limit, and the
    // prompt closes at 78 s.
    const std::vector<Case> cases = {
        {"wait 59", "open", 0, 0},
        {"wait 60", "closed", 0, 0},
        {"select 0 select 6 submit", "open", 0, 0},
        {"select 3 select 5", "open", 5, 0},
        {"select 4 submit", "sending", 4, 1},
        {"select 4 submit wait 15", "closed", 4, 1},
        {"select 2 submit answer ok wait 4", "sent", 2, 1},
        {"select 2 submit answer ok wait 5", "closed", 2, 1},
        {"select 1 submit answer fail wait 4", "failed", 1, 1},
        {"select 1 submit answer fail wait 5", "closed", 1, 1},
        {"skip", "closed", 0, 0},
        {"skip select 3 submit", "closed", 0, 0},
        {"select 3 submit submit", "sending", 3, 1},
        {"select 3 submit dismiss answer ok", "closed", 3, 1},
        {"select 3 answer ok", "open", 3, 0},
        {"select 3 submit answer ok answer fail", "sent", 3, 1},
        {"select 3 submit dispose answer ok wait 100", "sending", 3, 1},
        {"dispose dismiss", "open", 0, 0},
        // The 60-second timer is gone once submitted; the 5-second one runs from the answer.
        {"wait 50 select 5 submit wait 8 answer ok wait 4", "sent", 5, 1},
        {"wait 59 select 5 submit wait 14 answer ok wait 5", "closed", 5, 1},
    };
    for (const auto& c : cases) {
        core::FakeClock clock;
        int submitted = 0;
        // The lambda refers to the prompt it is being passed to; that works because it runs on
        // submit, after construction has finished.
        RatingPrompt prompt(clock, "s1", [&](RatingPrompt& p, const protocol::SessionRating& r) {
            EXPECT_EQ(&p, &prompt);
            EXPECT_EQ(r.sessionId, "s1");
            EXPECT_EQ(r.stars, p.stars());
            ++submitted;
        });
        std::istringstream in(c.steps);
        std::string step;
        while (in >> step) {
            std::string arg;
            // Only these words consume an argument; reading one after another word would swallow
            // the next step.
            if (step == "select" || step == "wait" || step == "answer") {
                in >> arg;
            }
            if (step == "select") {
                prompt.select(std::stoi(arg));
            } else if (step == "wait") {
                clock.advance(std::chrono::seconds(std::stoi(arg)));
            } else if (step == "answer") {
                prompt.answered(arg == "ok");
            } else if (step == "submit") {
                prompt.submit();
            } else if (step == "skip") {
                prompt.skip();
            } else if (step == "dismiss") {
                prompt.dismiss();
            } else if (step == "dispose") {
                prompt.dispose();
            }
        }
        EXPECT_STREQ(name(prompt.state()), c.state) << c.steps;
        EXPECT_EQ(prompt.stars(), c.stars) << c.steps;
        EXPECT_EQ(submitted, c.submitted) << c.steps;
    }
}

TEST(RatingPrompt, NotifiesEachChangeAndCountsDownWithinZeroToSixty) {
    core::FakeClock clock;
    // Without a submit callback the prompt must still go through its states.
    RatingPrompt prompt(clock, "s1", nullptr);
    int notified = 0;
    QObject::connect(&prompt, &RatingPrompt::changed, [&] { ++notified; });
    EXPECT_EQ(prompt.secondsLeft(), 60);
    prompt.select(2);
    prompt.select(9);  // ignored, no notification
    EXPECT_EQ(notified, 1);
    clock.advance(30500ms);
    // 60 - 30.5 leaves 29.5 seconds, shown rounded down.
    EXPECT_EQ(prompt.secondsLeft(), 29);
    clock.setWallTime(clock.now() - 1h);  // a clock set back never shows more than 60
    EXPECT_EQ(prompt.secondsLeft(), 60);
    // The clock was an hour back, so this lands two hours ahead. The count stops at 0, yet the
    // prompt stays open: moving wall time does not fire its timer.
    clock.setWallTime(clock.now() + 3h);
    EXPECT_EQ(prompt.secondsLeft(), 0);
    prompt.submit();        // sending
    prompt.answered(true);  // sent
    clock.advance(5s);      // closed
    // One change each for the selection, sending, sent and closed.
    EXPECT_EQ(notified, 4);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The link: records what it was offered and takes it only while up.
struct Link {
    bool up = false;
    std::vector<std::string> sent;
    // The returned function keeps a pointer to this link, so the link must outlive the outbox and
    // stay in place. Returning false leaves the rating with the outbox.
    RatingOutbox::Send send() {
        return [this](const protocol::ProtocolMessage& m) {
            if (!up) {
                return false;
            }
            sent.push_back(m.toJson().dump());
            return true;
        };
    }
};

std::string rating(const std::string& session, int stars) {
    return protocol::SessionRating(session, stars).toJson().dump();
}

// Member order matters: the outbox is built from the link and destroyed before it. Prompts are
// locals of the test body, so they go before the clock they use.
struct OutboxTest : ::testing::Test {
    core::FakeClock clock;
    Link link;
    RatingOutbox outbox{link.send()};

    std::unique_ptr<RatingPrompt> submitted(const std::string& session, int stars) {
        auto p = std::make_unique<RatingPrompt>(
            clock, session,
            [this](RatingPrompt& pr, const protocol::SessionRating& r) { outbox.send(pr, r); });
        // Stars must be chosen first, since submitting with none sends nothing.
        p->select(stars);
        p->submit();
        return p;
    }
};

TEST_F(OutboxTest, TwoRatingsWhileDownGoOutInOrderAfterRegistration) {
    auto first = submitted("s1", 4);
    auto second = submitted("s2", 2);
    EXPECT_TRUE(outbox.hasPending());
    clock.advance(15s);  // no answer: both prompts close, the ratings stay queued
    EXPECT_EQ(first->state(), RatingState::closed);
    EXPECT_TRUE(link.sent.empty());

    link.up = true;
    outbox.flush();
    EXPECT_EQ(link.sent, (std::vector{rating("s1", 4)}));  // one in flight only
    outbox.saved("s2");                                    // not the one in flight
    EXPECT_EQ(link.sent.size(), 1u);
    // The matching answer releases the next rating without another flush.
    outbox.saved("s1");
    EXPECT_EQ(link.sent, (std::vector{rating("s1", 4), rating("s2", 2)}));
    EXPECT_EQ(first->state(), RatingState::closed);  // a late answer changes nothing shown
    outbox.saved("s2");
    EXPECT_FALSE(outbox.hasPending());
}

TEST_F(OutboxTest, UnansweredRatingIsSentAgainFirstAfterReconnect) {
    link.up = true;
    auto first = submitted("s1", 5);
    auto second = submitted("s2", 3);
    link.up = false;  // the answer to s1 never came
    outbox.flush();   // registration failed to send: both wait
    link.up = true;
    outbox.flush();
    // The unanswered s1 goes out twice, and s2 keeps waiting behind it.
    EXPECT_EQ(link.sent, (std::vector{rating("s1", 5), rating("s1", 5)}));
    // This code means the earlier copy was stored, so the prompt ends as sent rather than failed.
    EXPECT_TRUE(outbox.refused("already_rated"));
    EXPECT_EQ(first->state(), RatingState::sent);
    EXPECT_EQ(first->stars(), 5);
    EXPECT_EQ(link.sent.back(), rating("s2", 3));
}

TEST_F(OutboxTest, ErrorCodesAndAnswersWithNothingInFlight) {
    outbox.saved("s1");
    // Even a known rating code is not taken as handled when nothing is in flight.
    EXPECT_FALSE(outbox.refused("unknown_session"));
    link.up = true;
    auto a = submitted("a", 1);
    auto b = submitted("b", 2);
    auto c = submitted("c", 3);
    EXPECT_FALSE(outbox.refused("session_not_found"));  // not a rating code
    EXPECT_EQ(a->state(), RatingState::sending);
    // Fails a and puts b in flight.
    EXPECT_TRUE(outbox.refused("unknown_session"));
    EXPECT_EQ(a->state(), RatingState::failed);
    b.reset();  // the prompt went away: its answer still frees the outbox
    EXPECT_TRUE(outbox.refused("unavailable"));
    EXPECT_EQ(link.sent.back(), rating("c", 3));
    outbox.saved("c");
    EXPECT_EQ(c->state(), RatingState::sent);
    EXPECT_FALSE(outbox.hasPending());
}

}  // namespace
}  // namespace lumora::quality
