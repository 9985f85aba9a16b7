/*
 * Checks how calls sent through a LocalMessenger reach the handler registered for a channel name,
 * and how MethodValue arguments are read. Handlers are coroutines that give back a MethodResult: a
 * success, an error or not implemented. Simple cases go through a helper that waits for the
 * answer, while the asynchronous case holds the task itself and moves a fake clock by hand. The
 * last test needs no messenger and looks at the value type alone.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/fake_clock.h"
#include "platform/local_messenger.h"

using namespace std::chrono_literals;
using lumora::platform::LocalMessenger;
using lumora::platform::MethodResult;
using lumora::platform::MethodValue;

namespace {

// Waits until the task is done, so the handler's side effects are visible on return. Don't use it
// with a handler that sleeps on a FakeClock: nobody could advance the clock during the wait.
MethodResult call(LocalMessenger& m, const std::string& channel, const std::string& method,
                  MethodValue args = {}) {
    return QCoro::waitFor(m.invokeMethod(channel, method, std::move(args)));
}

}  // namespace

TEST(LocalMessenger, RoutesCallsToTheChannelsHandlerAndAnswersTheThreeKinds) {
    LocalMessenger m;
    std::vector<std::string> seen;
    m.setMethodHandler(
        "lumora/recorder", [&](std::string method, MethodValue args) -> QCoro::Task<MethodResult> {
            seen.push_back(method);
            if (method == "start") {
                // The width goes in with 64 bits and comes out with 32, so the check below has to
                // compare with an int32_t: values of different widths are not equal.
                co_return MethodResult::success(static_cast<std::int32_t>(args["width"].intOr()));
            }
            if (method == "stop") {
                co_return MethodResult::error("stop", "no frames were recorded");
            }
            co_return MethodResult::notImplemented();
        });

    MethodResult started =
        call(m, "lumora/recorder", "start", MethodValue::Map{{"width", std::int64_t{1280}}});
    ASSERT_TRUE(started.isSuccess());
    EXPECT_EQ(started.value(), MethodValue(std::int32_t{1280}));

    MethodResult stopped = call(m, "lumora/recorder", "stop");
    ASSERT_TRUE(stopped.isError());
    EXPECT_EQ(stopped.error().code, "stop");
    EXPECT_EQ(stopped.error().message, "no frames were recorded");

    EXPECT_TRUE(call(m, "lumora/recorder", "pause").isNotImplemented());
    EXPECT_TRUE(call(m, "lumora/screen_filter", "attach").isNotImplemented());  // nobody serves it
    // "attach" is absent because its channel has no handler, while "pause" is listed: the handler
    // ran and declined it itself. The caller gets the same answer in both cases.
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "stop", "pause"}));

    // An empty function takes the handler away, after which the channel answers like one that was
    // never served.
    m.setMethodHandler("lumora/recorder", {});
    EXPECT_FALSE(m.hasHandler("lumora/recorder"));
    EXPECT_TRUE(call(m, "lumora/recorder", "start").isNotImplemented());
}

TEST(LocalMessenger, AThrowingHandlerAnswersAnErrorNamedAfterTheMethod) {
    LocalMessenger m;
    m.setMethodHandler("c", [](std::string, MethodValue) -> QCoro::Task<MethodResult> {
        throw std::runtime_error("disk full");
        // Never reached, but a co_return is what makes this lambda a coroutine. Without it the
        // exception would leave the handler call directly instead of travelling through the task.
        co_return MethodResult::success();
    });
    MethodResult r = call(m, "c", "frame");
    ASSERT_TRUE(r.isError());
    // The code is the method "frame", not the channel "c", and the message is the exception's
    // text.
    EXPECT_EQ(r.error(), (lumora::platform::MethodError{"frame", "disk full"}));
}

TEST(LocalMessenger, AnswersOnceWhenAnAsynchronousHandlerFinishesEvenIfReplacedMeanwhile) {
    lumora::core::FakeClock clock;
    LocalMessenger m;
    m.setMethodHandler("slow", [&](std::string, MethodValue args) -> QCoro::Task<MethodResult> {
        co_await clock.sleep(1s);
        co_return MethodResult::success(std::move(args));
    });
    // The task is kept, not waited for, so the handler is still asleep on the clock when it is
    // replaced.
    auto pending = m.invokeMethod("slow", "stop", MethodValue("kept"));
    m.setMethodHandler("slow", {});  // the running call keeps its handler
    EXPECT_FALSE(pending.isReady());
    clock.advance(1s);
    ASSERT_TRUE(pending.isReady());
    EXPECT_EQ(QCoro::waitFor(std::move(pending)).value(), MethodValue("kept"));
}

TEST(MethodValue, ReadsArgumentMapsLeniently) {
    MethodValue::Map map{{"i32", std::int32_t{7}},
                         {"i64", std::int64_t{1} << 40},
                         {"real", 7.0},
                         {"text", "7"},
                         {"flag", true}};
    MethodValue args(map);
    struct Case {
        const char* key;
        std::int64_t asInt;
        std::string asText;
    };
    // Nothing is converted between kinds: 7.0 is not cut to 7, "7" is not parsed and true is not
    // 1. The value 2^40 has only zeros in its low 32 bits, so a narrowing read would give 0 and be
    // noticed.
    for (const Case& c :
         {Case{"i32", 7, ""}, Case{"i64", std::int64_t{1} << 40, ""}, Case{"real", 0, ""},
          Case{"text", 0, "7"}, Case{"flag", 0, ""}, Case{"missing", 0, ""}}) {
        EXPECT_EQ(args[c.key].intOr(), c.asInt) << c.key;
        EXPECT_EQ(args[c.key].textOr(), c.asText) << c.key;
    }
    // Indexing something that is not a map gives null, not a crash.
    EXPECT_TRUE(MethodValue("text")["width"].isNull());
    EXPECT_EQ(MethodValue(MethodValue::Bytes{1, 2}).kind(), MethodValue::Kind::bytes);
    EXPECT_NE(MethodValue(std::int32_t{1}), MethodValue(std::int64_t{1}));  // widths stay apart
}
