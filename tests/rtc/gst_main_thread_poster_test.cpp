// Work handed to the main thread: it runs there, in order, and never after its owner let go.
#include <thread>

#include <QCoreApplication>
#include <QThread>

#include "gst_test_peers.h"
#include "rtc/gst/main_thread_poster.h"

namespace lumora::rtc::gst::testing {
namespace {

TEST(MainThreadPoster, RunsPostedWorkOnTheMainThreadInOrder) {
    MainThreadBinding binding;
    std::vector<int> ran;
    bool onMain = true;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            binding.post([&, i] {
                onMain =
                    onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
                ran.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onMain);
}

// A connection closes (detaches) and keeps its context: what was queued before stays unrun.
TEST(MainThreadPoster, WorkQueuedBeforeDetachNeverRuns) {
    MainThreadBinding binding;
    bool ran = false;
    binding.post([&] { ran = true; });
    binding.poster()->detach();
    binding.post([&] { ran = true; });
    runFor(100);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
