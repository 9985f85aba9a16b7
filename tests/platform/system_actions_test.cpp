// labels: platform device
#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/fake_clock.h"
#include "platform/system_actions_linux.h"
#include "tests/testkit/dbus_mock.h"
#include "tests/testkit/fake_process_runner.h"
#include "tests/testkit/task_wait.h"

using namespace lumora;
using platform::SystemActions;

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
using Calls = std::vector<std::string>;

// The outcome of one action once it answered: "ok" or the reason; "pending" when it did not.
std::string outcomeOf(const std::function<void(SystemActions::Done)>& action) {
    std::optional<SystemActions::Outcome> got;
    action([&](SystemActions::Outcome o) { got = std::move(o); });
    testkit::waitFor([&] { return got.has_value(); }, 10000);
    return got ? got->value_or("ok") : "pending";
}

// logind from dbusmock's template with the user's session c7, and the actions on its bus.
class LogindTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon and python3-dbusmock are needed";
        ASSERT_TRUE(bus.start(QStringLiteral("logind")));
        ASSERT_TRUE(bus.mock(kLogin, kLoginPath, QStringLiteral("AddSession"),
                             {QStringLiteral("c7"), QStringLiteral("seat0"), 1000U,
                              QStringLiteral("tester"), true}));
        bus.clearCalls(kLogin);
        setenv("XDG_SESSION_ID", "c7", 1);
        actions = platform::createLinuxSystemActions(
            runner,
            {.systemBus = bus.address().toStdString(), .sessionBus = bus.address().toStdString()});
    }
    void TearDown() override { unsetenv("XDG_SESSION_ID"); }

    // Makes logind's method answer with a D-Bus error, as polkit's refusal comes.
    void refuse(const QString& method, const QString& error, const QString& message) {
        ASSERT_TRUE(bus.mock(kLogin, kLoginPath, QStringLiteral("AddMethod"),
                             {kManager, method, method == "Reboot" ? "b" : "s", QString(),
                              QStringLiteral("raise dbus.exceptions.DBusException('%1', name='%2')")
                                  .arg(message, error)}));
    }
    std::string run(void (SystemActions::*action)(SystemActions::Done)) {
        return outcomeOf([&](auto done) { (actions.get()->*action)(std::move(done)); });
    }

    testkit::DbusMock bus;
    core::FakeClock clock;
    testkit::FakeProcessRunner runner{clock};
    std::unique_ptr<SystemActions> actions;
};

}  // namespace

TEST_F(LogindTest, LockSignOutAndRestartGoThroughTheUsersLogindSession) {
    EXPECT_EQ(run(&SystemActions::lock), "ok");
    EXPECT_EQ(bus.calls(kLogin), (Calls{R"(GetSession "c7")", "Lock"}));

    // A session logind does not have cannot be locked; the reason is the bus's.
    setenv("XDG_SESSION_ID", "c99", 1);
    EXPECT_NE(run(&SystemActions::lock), "ok");
    setenv("XDG_SESSION_ID", "c7", 1);

    bus.clearCalls(kLogin);
    EXPECT_EQ(run(&SystemActions::signOut), "ok") << "no session manager: logind ends the session";
    EXPECT_EQ(run(&SystemActions::reboot), "ok");
    EXPECT_EQ(bus.calls(kLogin), (Calls{R"(TerminateSession "c7")", "Reboot False"}));

    refuse("Reboot", "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
           "Interactive authentication required.");
    EXPECT_EQ(run(&SystemActions::reboot),
              "система не разрешила (Interactive authentication required.)");
    refuse("TerminateSession", "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
    EXPECT_EQ(run(&SystemActions::signOut), "система не разрешила (Permission denied)");

    bus.stop(kLogin);
    EXPECT_EQ(run(&SystemActions::lock).rfind("служба недоступна (", 0), 0u);
}

TEST_F(LogindTest, SignOutAsksTheDesktopsSessionManagerWithoutAPrompt) {
    struct Case {
        const char* service;
        const char* path;
        const char* method;
        const char* signature;
        const char* logged;
    } cases[] = {
        {"org.gnome.SessionManager", "/org/gnome/SessionManager", "Logout", "u", "Logout 1"},
        {"org.kde.Shutdown", "/Shutdown", "logout", "", "logout"},
    };
    for (const Case& c : cases) {
        const QString service = QString::fromLatin1(c.service);
        ASSERT_TRUE(bus.start(service, QString::fromLatin1(c.path), service));
        ASSERT_TRUE(bus.mock(service, QString::fromLatin1(c.path), QStringLiteral("AddMethod"),
                             {service, QString::fromLatin1(c.method),
                              QString::fromLatin1(c.signature), QString(), QString()}));
        EXPECT_EQ(run(&SystemActions::signOut), "ok") << c.service;
        EXPECT_EQ(bus.calls(service), Calls{c.logged});
        bus.stop(service);
    }
    EXPECT_EQ(bus.calls(kLogin), Calls{}) << "logind was not asked";
}

TEST(LinuxDesktopPrograms, TheFirstInstalledDesktopEntryIsStartedDetached) {
    QTemporaryDir home;
    QTemporaryDir system;
    ASSERT_TRUE(QDir(home.path()).mkpath("applications"));
    setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
    setenv("XDG_DATA_DIRS", system.path().toUtf8().constData(), 1);
    auto write = [&](const char* name, const char* text) {
        QFile f(home.filePath(QStringLiteral("applications/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write("gnome-system-monitor.desktop", "[Desktop Entry]\nHidden=true\nExec=gone\n");
    write("org.kde.plasma-systemmonitor.desktop",
          "[Desktop Entry]\nName=System Monitor\nExec=\"/opt/kde apps/plasma-systemmonitor\" "
          "--page %% %U\n[Desktop Action Overview]\nExec=plasma-systemmonitor --page overview\n");

    core::FakeClock clock;
    testkit::FakeProcessRunner runner{clock};
    auto actions = platform::createLinuxSystemActions(runner);
    EXPECT_EQ(outcomeOf([&](auto done) { actions->taskManager(std::move(done)); }), "ok");
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_TRUE(runner.calls()[0].detached);
    EXPECT_EQ(runner.calls()[0].program, "/opt/kde apps/plasma-systemmonitor");
    EXPECT_EQ(runner.calls()[0].args, (std::vector<std::string>{"--page", "%"}));

    runner.setStartDetachedResult(false);
    EXPECT_EQ(outcomeOf([&](auto done) { actions->taskManager(std::move(done)); }),
              "Не удалось запустить /opt/kde apps/plasma-systemmonitor");
    EXPECT_EQ(outcomeOf([&](auto done) { actions->openSettings(std::move(done)); }),
              "Параметры системы не найдены");
    EXPECT_EQ(runner.calls().size(), 2u);
}
