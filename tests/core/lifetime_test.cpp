/*
 * Checks a one-time value that several coroutines can wait for, with or without a time limit, and
 * a token that tells whether its owner still lives. Small hand-made coroutines do the waiting and
 * log what they receive. The tests hold the raw frames, so they can also destroy one in the middle
 * of a wait.
 */
#include <gtest/gtest.h>

#include <coroutine>
#include <optional>
#include <string>
#include <vector>

#include "core/completion.h"
#include "core/fake_clock.h"
#include "core/lifetime.h"

using namespace std::chrono_literals;
using lumora::core::Alive;
using lumora::core::Completion;
using lumora::core::FakeClock;
using lumora::core::Lifetime;

namespace {

// A bare coroutine whose frame the test destroys at will, as a dropped task would be.
struct Frame {
    struct promise_type {
        Frame get_return_object() {
            return Frame{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        // The body runs within the call up to its first real suspension, so the order of the calls
        // is the order of waiting.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // The finished frame stays allocated, which keeps handle.done() valid and leaves destroy()
        // to the test.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    // Frame has no destructor: each handle needs exactly one destroy(), and copies of a Frame
    // refer to the same coroutine.
    std::coroutine_handle<promise_type> handle;
};

// The completion and the name are copied into the frame, and the copy still sees a value set
// through the original. The log is a reference and has to outlive the frame.
Frame waitFor(Completion<std::string> c, std::vector<std::string>& log, std::string name) {
    const std::string value = co_await c.wait();
    log.push_back(name + ":" + value);
}

Frame waitWithin(Completion<int> c, FakeClock& clock, std::vector<std::optional<int>>& log) {
    log.push_back(co_await c.wait(clock, 100ms));
}

}  // namespace

TEST(Completion, EveryWaiterGetsTheFirstValueInTheOrderItBeganWaiting) {
    Completion<std::string> answer;
    std::vector<std::string> log;
    Frame a = waitFor(answer, log, "a");
    Frame b = waitFor(answer, log, "b");
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(answer.complete("yes"));
    // The second value is refused, so a later waiter still reads "yes".
    EXPECT_FALSE(answer.complete("no"));
    Frame late = waitFor(answer, log, "late");  // already there: no suspension
    EXPECT_EQ(log, (std::vector<std::string>{"a:yes", "b:yes", "late:yes"}));
    for (Frame* f : {&a, &b, &late}) {
        EXPECT_TRUE(f->handle.done());
        f->handle.destroy();
    }
}

TEST(Completion, ATimedWaitGivesNothingAtItsLimitAndLeavesNoTimer) {
    FakeClock clock;
    Completion<int> ack;
    std::vector<std::optional<int>> log;
    Frame f = waitWithin(ack, clock, log);
    clock.advance(99ms);
    EXPECT_TRUE(log.empty());
    clock.advance(1ms);
    EXPECT_EQ(log, (std::vector<std::optional<int>>{std::nullopt}));
    EXPECT_TRUE(ack.complete(7)) << "a value after the limit is still stored";
    // The first wait ended at 100 ms; the late value must not resume it again.
    EXPECT_EQ(log.size(), 1u);

    // Gets the stored 7 at once, without arming a timer.
    Frame answered = waitWithin(ack, clock, log);
    EXPECT_EQ(log.back(), 7);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    f.handle.destroy();
    answered.handle.destroy();
}

TEST(Completion, AWaiterDestroyedWhileSuspendedIsNeverResumedNorTimed) {
    FakeClock clock;
    Completion<int> ack;
    std::vector<std::optional<int>> log;
    Frame gone = waitWithin(ack, clock, log);
    Frame stays = waitWithin(ack, clock, log);
    // Destroying a suspended frame destroys the objects in it, the pending wait included;
    // otherwise the value or the timer would resume a freed frame.
    gone.handle.destroy();
    EXPECT_EQ(clock.pendingTimers(), 1u) << "the destroyed wait took its timer along";
    ack.completer()(3);
    EXPECT_EQ(log, (std::vector<std::optional<int>>{3}));
    stays.handle.destroy();

    // A completer called after everyone is gone, or before anyone waits, only stores.
    Completion<int> early;
    auto complete = early.completer();
    complete(5);
    // Ignored, because 5 is already stored.
    complete(6);
    Frame f = waitWithin(early, clock, log);
    EXPECT_EQ(log.back(), 5);
    f.handle.destroy();
}

TEST(Lifetime, AliveTurnsFalseWhenItsLifetimeEndsOrGoes) {
    // A token that was not taken from a Lifetime reads as false.
    Alive none;
    EXPECT_FALSE(none);
    Alive kept;
    {
        Lifetime life;
        kept = life.alive();
        EXPECT_TRUE(kept);
        Lifetime session;
        Alive ofSession = session.alive();
        // end() turns the tokens false while the object itself still exists; tokens of another
        // Lifetime are not touched.
        session.end();
        EXPECT_FALSE(ofSession);
        EXPECT_TRUE(session.ended());
        EXPECT_TRUE(kept);
    }
    EXPECT_FALSE(kept);
}
