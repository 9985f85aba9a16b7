// labels: ui e2e
// The session bar under a real window manager (openbox) on an X display of the test's
// own: it stays above a window raised after it, and its "Завершить" ends the session.
#include <gtest/gtest.h>

// Qt before Xlib: Xlib's macros (Status, Bool) break Qt's headers.
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// What the window manager says about the stacking of its clients, bottom to top.
std::vector<Window> stacking(Display* d) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False);
    std::vector<Window> out;
    if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* windows = reinterpret_cast<const Window*>(data);
        out.assign(windows, windows + count);
        XFree(data);
    }
    return out;
}

int placeOf(const std::vector<Window>& order, Window w) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] == w) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

struct Child : QProcess {
    ~Child() override {
        if (state() != NotRunning) {
            kill();
            waitForFinished(5000);
        }
    }
};

}  // namespace

TEST(SessionBarUnderAWindowManager, StaysAboveAWindowRaisedAfterItAndEndsTheSession) {
    if (QStandardPaths::findExecutable("openbox").isEmpty()) {
        GTEST_SKIP() << "openbox is not installed";
    }
    // A display of its own: a window manager on the shared one would manage every other
    // test's windows too.
    Child xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForReadyRead(10'000));
    const QString display = ":" + QString::fromUtf8(xvfb.readLine()).trimmed();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);

    Display* d = XOpenDisplay(display.toLocal8Bit().constData());
    ASSERT_NE(d, nullptr);
    Child wm;
    wm.setProcessEnvironment(env);
    wm.start("openbox", {"--sm-disable"});
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data);
            if (data != nullptr) {
                XFree(data);
            }
            return count == 1;
        },
        10'000))
        << "openbox did not start";

    Child program;
    program.setProcessEnvironment(env);
    program.start(SESSION_BAR_WINDOW, {});
    ASSERT_TRUE(program.waitForReadyRead(30'000)) << program.readAllStandardError().toStdString();
    const QStringList line = QString::fromUtf8(program.readLine()).split(' ');
    ASSERT_EQ(line.size(), 3);
    const Window bar = line[0].toULong();
    const int x = line[1].toInt();
    const int y = line[2].toInt();

    // An ordinary window over the bar's place, mapped and raised after it.
    const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), x - 300, y - 200, 600, 400, 0,
                                             0, WhitePixel(d, DefaultScreen(d)));
    XMapRaised(d, other);
    XSync(d, False);
    ASSERT_TRUE(QTest::qWaitFor([&] { return placeOf(stacking(d), other) >= 0; }, 5000));
    XRaiseWindow(d, other);
    XSync(d, False);
    QTest::qWait(300);
    const auto order = stacking(d);
    ASSERT_GE(placeOf(order, bar), 0) << "the bar is a managed window";
    EXPECT_GT(placeOf(order, bar), placeOf(order, other)) << "the bar stays on top";

    // A real click where its button is: it lands on the bar, which ends the session.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(program.waitForFinished(30'000));
    EXPECT_EQ(program.exitCode(), 0) << "the session did not end";
    XDestroyWindow(d, other);
    XCloseDisplay(d);
}
