// labels: platform device
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <future>
#include <optional>
#include <thread>

#include "platform/background_call.h"

using lumora::platform::runInBackground;
using lumora::platform::SystemActions;

// The work blocks on a gate that this thread opens only later, so a runInBackground that ran it
// inline would hang here rather than fail.
TEST(BackgroundCall, BlockingWorkLeavesTheLoopTurningAndAnswersOnTheMainThread) {
    std::promise<void> release;
    // The work holds its own copy of the shared future, so it can wait on the gate without
    // touching the promise.
    std::shared_future<void> gate = release.get_future().share();
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id workThread;
    std::thread::id answerThread;
    std::optional<SystemActions::Outcome> got;
    runInBackground(
        [&workThread, gate] {
            workThread = std::this_thread::get_id();
            gate.wait();  // a shutdown.exe that takes its time
            return SystemActions::Outcome("нет прав");
        },
        [&](SystemActions::Outcome outcome) {
            answerThread = std::this_thread::get_id();
            got = std::move(outcome);
        });
    EXPECT_FALSE(got) << "answered inside the call";

    bool turned = false;
    // Queued, so the flag cannot be set inside this call: it takes a pass of the loop while the
    // work is still blocked.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { turned = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(turned) << "the loop waited for the work";
    EXPECT_FALSE(got);

    release.set_value();
    QElapsedTimer waited;
    waited.start();
    // The answer comes through this thread's loop, so the test must keep turning it; after ten
    // seconds it gives up and the assertion below reports it.
    while (!got && waited.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "нет прав");
    EXPECT_EQ(answerThread, mainThread);
    EXPECT_NE(workThread, mainThread);
}
