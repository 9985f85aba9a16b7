// One copy per user folder: the first claims, a later one for the same folder asks it to
// come to the front, a copy for another folder claims its own.
#include <gtest/gtest.h>

#include <QDir>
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

// The socket lives where only this user can reach it: the runtime folder, else the data
// folder itself; never a guessable name in the shared /tmp another user could take first.
TEST(SingleInstance, TheSocketIsInThisUsersRuntimeFolderElseItsDataFolder) {
    QTemporaryDir runtime, alice, bob;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const auto sockets = [](const QString& folder) {
        return QDir(folder).entryList({"lumora-*"}, QDir::System).size();
    };
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    {
        SingleInstance a(alice.path()), b(bob.path());
        ASSERT_TRUE(a.claim());
        ASSERT_TRUE(b.claim());
        EXPECT_EQ(sockets(runtime.path()), 2);  // two homes stay two copies
        SingleInstance later(alice.path());
        EXPECT_FALSE(later.claim());
        EXPECT_TRUE(later.askRunningCopyToRaise());
    }
    qunsetenv("XDG_RUNTIME_DIR");
    {
        SingleInstance a(alice.path());
        ASSERT_TRUE(a.claim());
        EXPECT_EQ(sockets(alice.path()), 1);
        SingleInstance later(alice.path());
        EXPECT_TRUE(later.askRunningCopyToRaise());
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}
