// The Lumora executable as users and the device's probe start it: each run in a home of
// its own on the test display, against the test session's keyring.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "tests/testkit/task_wait.h"

// After Qt: Xlib's macros break Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11_error_trap.h"

namespace {

constexpr int kExitWithinMs = 20000;

struct Finished {
    int exitCode = -1;
    QString output;
};

class Program {
public:
    Program(const QString& home, const QStringList& arguments, const QString& scale = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        if (!scale.isEmpty()) {
            env.insert("QT_SCALE_FACTOR", scale);
        }
        env.remove("XDG_DATA_HOME");
        env.remove("XDG_CONFIG_HOME");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(LUMORA_PROGRAM, arguments);
        process_.waitForStarted();
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // Exit code and output, or nothing while it still runs after limitMs.
    std::optional<Finished> finished(int limitMs = kExitWithinMs) {
        if (!process_.waitForFinished(limitMs)) {
            return std::nullopt;
        }
        return Finished{process_.exitCode(), QString::fromUtf8(process_.readAll())};
    }
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
};

// An exit code of the probe's table (65 H.265 and 10 AV1 never come out on this engine).
bool probeAnswered(int exitCode) {
    return exitCode == 1 || exitCode == 8 || exitCode == 9 || exitCode == 64;
}

Finished runToEnd(const QString& home, const QStringList& arguments) {
    Program p(home, arguments);
    auto run = p.finished();
    EXPECT_TRUE(run.has_value()) << arguments.join(' ').toStdString() << " kept running";
    return run.value_or(Finished{});
}

// The top-level window of process pid titled "Lumora", with its size, on the test display.
struct FoundWindow {
    bool found = false;
    Window id = 0;
    int width = 0, height = 0;
    std::string frameVariant;  // what the window asks its frame to be drawn in
};

std::string textProperty(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False,
                       AnyPropertyType, &type, &format, &items, &after, &data);
    std::string text = data != nullptr && format == 8
                           ? std::string(reinterpret_cast<char*>(data), items)
                           : std::string();
    if (data != nullptr) {
        XFree(data);
    }
    return text;
}

FoundWindow lumoraWindowOf(qint64 pid) {
    FoundWindow out;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return out;
    }
    {
        // Other tests' windows come and go on the shared display.
        lumora::platform::X11ErrorTrap trap(display);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        for (unsigned int i = 0; i < count && !out.found; ++i) {
            char* name = nullptr;
            XFetchName(display, children[i], &name);
            const bool titled = name != nullptr && std::string(name) == "Lumora";
            if (name != nullptr) {
                XFree(name);
            }
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data);
            const bool ours =
                data != nullptr && items == 1 && *reinterpret_cast<long*>(data) == pid;
            if (data != nullptr) {
                XFree(data);
            }
            XWindowAttributes attributes{};
            if (titled && ours && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                out = {true, children[i], attributes.width, attributes.height,
                       textProperty(display, children[i], "_GTK_THEME_VARIANT")};
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    XCloseDisplay(display);
    return out;
}

// Closes the window as a window manager's close button does.
void askToClose(Window window) {
    Display* display = XOpenDisplay(nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XCloseDisplay(display);
}

QString lockFileIn(const QString& home) {
    return home + "/.local/share/Lumora/instance.lock";
}

class ProgramRuns : public testing::Test {
protected:
    QString home(const char* name) {
        QString path = dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(ProgramRuns, AFailedStartUpSaysWhyAndExitsWithOne) {
    struct Case {
        const char* what;
        QStringList arguments;
        bool breakSecrets;
        const char* reason;
        bool blockDataFolder = false;
    } cases[] = {
        {"unreadable deployment file",
         {"--config", "/nonexistent/lumora.json"},
         false,
         "[startup] deployment settings: cannot read file"},
        {"no secret storage", {}, true, "[startup] cannot read device.id"},
        {"no data folder", {}, false, "[startup] cannot create the data folder", true},
    };
    for (const auto& c : cases) {
        if (c.blockDataFolder) {  // a file where the data folder's parent should be
            QDir().mkpath(home(c.what) + "/.local");
            QFile block(home(c.what) + "/.local/share");
            ASSERT_TRUE(block.open(QIODevice::WriteOnly));
        }
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.breakSecrets) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        }
        Program p(home(c.what), c.arguments);
        const auto run = p.finished();
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        ASSERT_TRUE(run.has_value()) << c.what << ": still running";
        EXPECT_EQ(run->exitCode, 1) << c.what;
        EXPECT_TRUE(run->output.contains(c.reason)) << c.what << ": " << run->output.toStdString();
        EXPECT_FALSE(lumoraWindowOf(p.pid()).found) << c.what;
    }
}

TEST_F(ProgramRuns, OnlyTheSingleArgumentProbeVideoRunsTheProbe) {
    // The probe opens no window and runs no start-up: no deployment file is read.
    const Finished probe = runToEnd(home("probe"), {"--probe-video"});
    EXPECT_TRUE(probeAnswered(probe.exitCode)) << probe.exitCode;
    EXPECT_FALSE(probe.output.contains("[startup]")) << probe.output.toStdString();
    // Anything else is the program, which reads its deployment file first.
    for (const QStringList& normal :
         {QStringList{"--Probe-Video", "--config", "/nonexistent.json"},
          QStringList{"--probe-video", "--config", "/nonexistent.json"}}) {
        const Finished run = runToEnd(home("normal"), normal);
        EXPECT_EQ(run.exitCode, 1) << normal.join(' ').toStdString();
        EXPECT_TRUE(run.output.contains("[startup] deployment settings"))
            << normal.join(' ').toStdString() << ": " << run.output.toStdString();
    }
}

TEST_F(ProgramRuns, OneCopyPerUserWithItsWindowUntilItIsClosed) {
    const QString alice = home("alice");
    Program first(alice, {});
    ASSERT_TRUE(
        lumora::testkit::waitFor([&] { return lumoraWindowOf(first.pid()).found; }, kExitWithinMs));
    const FoundWindow window = lumoraWindowOf(first.pid());
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 800);
    ASSERT_TRUE(QFile::exists(lockFileIn(alice)));

    const Finished second = runToEnd(alice, {});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_TRUE(second.output.contains("[host] Lumora runs already: asked it to come to the front"))
        << second.output.toStdString();
    // The device's probe of the running copy is not turned away.
    const Finished probe = runToEnd(alice, {"--probe-video"});
    EXPECT_TRUE(probeAnswered(probe.exitCode)) << probe.exitCode;
    EXPECT_FALSE(probe.output.contains("runs already"));

    // Another user (another home) runs a copy of their own; theirs is in the dark theme, and
    // so is its frame.
    const QString bob = home("bob");
    QDir().mkpath(bob + "/.config/Lumora");
    QFile preferences(bob + "/.config/Lumora/Lumora.conf");
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
    preferences.write("[General]\nsettings.themeMode=dark\n");
    preferences.close();
    Program other(bob, {});
    ASSERT_TRUE(
        lumora::testkit::waitFor([&] { return lumoraWindowOf(other.pid()).found; }, kExitWithinMs));
    EXPECT_EQ(lumoraWindowOf(other.pid()).frameVariant, "dark");
    EXPECT_EQ(window.frameVariant, "light");
    EXPECT_TRUE(first.running());

    // Closing the window is the end of the program.
    askToClose(window.id);
    const auto closed = first.finished();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->exitCode, 0);
}

// At 150 % the window keeps its logical size: 1920 x 1200 pixels on the display.
TEST_F(ProgramRuns, OnAScaledDisplayTheWindowKeepsItsLogicalSize) {
    Program scaled(home("scaled"), {}, "1.5");
    ASSERT_TRUE(lumora::testkit::waitFor([&] { return lumoraWindowOf(scaled.pid()).found; },
                                         kExitWithinMs));
    const FoundWindow window = lumoraWindowOf(scaled.pid());
    EXPECT_EQ(window.width, 1920);
    EXPECT_EQ(window.height, 1200);
}

}  // namespace
