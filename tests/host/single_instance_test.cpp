// One copy per user folder: the first claims, a later one for the same folder asks it to
// come to the front, a copy for another folder claims its own.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "host/single_instance.h"
#include "tests/testkit/task_wait.h"

using lumora::host::SingleInstance;

TEST(SingleInstance, ALaterStartOfTheSameUserAsksTheRunningCopyToComeToTheFront) {
    QTemporaryDir alice, bob;
    SingleInstance running(alice.path());
    ASSERT_TRUE(running.claim());
    int raises = 0;
    QObject::connect(&running, &SingleInstance::raiseRequested, [&] { ++raises; });

    SingleInstance later(alice.path());
    EXPECT_FALSE(later.claim());
    EXPECT_TRUE(later.askRunningCopyToRaise());
    EXPECT_TRUE(lumora::testkit::waitFor([&] { return raises == 1; }));

    SingleInstance otherUser(bob.path());
    EXPECT_TRUE(otherUser.claim());
}
