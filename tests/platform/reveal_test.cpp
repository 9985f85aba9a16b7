/*
 * Checks both ways revealFile can show a file: a D-Bus call to the desktop's file manager, or
 * opening the folder with a detached program. The test plays the file manager itself on the
 * session bus, then withdraws it to bring about the second way. A fake process runner records what
 * would have been started.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

#include "core/fake_clock.h"
#include "platform/file_reveal.h"
#include "tests/testkit/fake_process_runner.h"

namespace {

// Stands in for the desktop's file manager on the session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    // The parameter types form the D-Bus signature, so the unused id has to stay for the call to
    // match.
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown += uris; }
};

// The call to the fake manager arrives through this thread's event loop, so a plain sleep would
// never let it in. The last done() also counts a condition met just at the deadline.
template <class Done>
bool spinUntil(Done done) {
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

}  // namespace

TEST(RevealFile, AsksTheFileManagerToSelectTheFileOrOpensTheFolder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        GTEST_SKIP() << "no D-Bus session bus";
    }
    // The name can have one owner, so the fake could not take it here.
    if (bus.interface()->isServiceRegistered("org.freedesktop.FileManager1")) {
        GTEST_SKIP() << "a real file manager owns the name on this bus";
    }
    lumora::core::FakeClock clock;
    lumora::testkit::FakeProcessRunner runner(clock);

    FakeFileManager manager;
    // The object is registered before the name, so whoever sees the name also finds the object
    // behind it.
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    lumora::platform::revealFile("/tmp/rec dir/Lumora PC.mp4", runner);
    ASSERT_TRUE(spinUntil([&] { return !manager.shown.isEmpty(); }));
    // The path travels as a file URI, with each space as %20.
    EXPECT_EQ(manager.shown, QStringList{"file:///tmp/rec%20dir/Lumora%20PC.mp4"});
    EXPECT_TRUE(runner.calls().empty());

    // With the name gone nobody answers for the file manager, which leads to the fallback. That
    // gets the parent folder as a plain path, with its space unescaped.
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
    lumora::platform::revealFile("/tmp/rec dir/Lumora PC.mp4", runner);
    ASSERT_TRUE(spinUntil([&] { return !runner.calls().empty(); }));
    EXPECT_EQ(runner.calls()[0].program, "xdg-open");
    EXPECT_EQ(runner.calls()[0].args, std::vector<std::string>{"/tmp/rec dir"});
    EXPECT_TRUE(runner.calls()[0].detached);
}

#include "reveal_test.moc"
