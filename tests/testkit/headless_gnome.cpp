#include "tests/testkit/headless_gnome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>

#include "tests/testkit/task_wait.h"

namespace lumora::testkit {
namespace {

constexpr int kStartLimitMs = 20000;

}  // namespace

HeadlessGnome* HeadlessGnome::instance() {
    static std::unique_ptr<HeadlessGnome> desktop;
    static QString failure;
    if (!desktop && failure.isEmpty()) {
        std::unique_ptr<HeadlessGnome> started(new HeadlessGnome());
        if (started->start(failure)) {
            desktop = std::move(started);
        }
    }
    if (!desktop) {
        ADD_FAILURE() << "headless GNOME desktop: " << failure.toStdString();
    }
    return desktop.get();
}

HeadlessGnome::~HeadlessGnome() {
    // Clients first, the bus last; killed, since nothing of theirs is kept (and Mutter does
    // not quit on SIGTERM while a screen cast runs).
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        (*it)->kill();
        (*it)->waitForFinished(1000);
    }
}

QProcess* HeadlessGnome::launch(const QString& program, const QStringList& arguments,
                                QProcess::ProcessChannelMode channels) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    process->setProcessChannelMode(channels);
    process->start(program, arguments);
    processes_.push_back(std::move(process));
    return processes_.back().get();
}

bool HeadlessGnome::start(QString& why) {
    if (!scratch_.isValid()) {
        why = "no scratch folder";
        return false;
    }
    const QString runtime = scratch_.filePath("run");
    ::mkdir(runtime.toLocal8Bit().constData(), 0700);
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("XDG_RUNTIME_DIR", runtime);
    environment_.remove("DISPLAY");  // Wayland clients only: there is no Xwayland

    QProcess* bus = launch("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus->waitForReadyRead(5000)) {
        why = "dbus-daemon printed no address: " + bus->errorString();
        return false;
    }
    const QString address = QString::fromUtf8(bus->readLine()).trimmed();
    environment_.insert("DBUS_SESSION_BUS_ADDRESS", address);

    launch("pipewire", {});
    launch("wireplumber", {});
    compositor_ = launch("mutter", {"--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                    QString("%1x%2").arg(kWidth).arg(kHeight)});

    // This process becomes a client of that session before its first use of the bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    qputenv("XDG_SESSION_TYPE", "wayland");
    environment_.insert("WAYLAND_DISPLAY", "wayland-0");
    environment_.insert("XDG_SESSION_TYPE", "wayland");

    const bool up = waitFor(
        [&] {
            const auto names = QDBusConnection::sessionBus().interface();
            return QFile::exists(runtime + "/wayland-0") &&
                   QFile::exists(runtime + "/pipewire-0") && names &&
                   names->isServiceRegistered("org.gnome.Mutter.ScreenCast").value() &&
                   names->isServiceRegistered("org.gnome.Mutter.RemoteDesktop").value();
        },
        kStartLimitMs);
    if (!up) {
        why = "mutter did not come up: " + compositorLog();
        return false;
    }
    return true;
}

QProcess* HeadlessGnome::startClient(const QString& program, const QStringList& arguments) {
    return launch(program, arguments, QProcess::SeparateChannels);
}

void HeadlessGnome::stopCompositor() {
    compositor_->kill();
    compositor_->waitForFinished(5000);
}

QString HeadlessGnome::compositorLog() const {
    return compositor_ ? QString::fromUtf8(compositor_->readAll()) : QString();
}

}  // namespace lumora::testkit
