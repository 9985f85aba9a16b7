#include "tests/testkit/dbus_mock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "tests/testkit/task_wait.h"

namespace lumora::testkit {
namespace {

// Debian's own Python: the dbusmock package installs into it, not into a user's Python.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kConnection = QStringLiteral("lumora-test-mock");

}  // namespace

DbusMock::DbusMock() {
    if (!QFile::exists(kPython)) {
        return;
    }
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) {
        return;
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

DbusMock::~DbusMock() {
    QDBusConnection::disconnectFromBus(kConnection);
    for (Service& s : services_) {
        s.process->kill();
        s.process->waitForFinished(2000);
    }
    daemon_.kill();
    daemon_.waitForFinished(2000);
}

bool DbusMock::start(const QString& name, const QString& path, const QString& interface) {
    if (address_.isEmpty()) {
        return false;
    }
    Service s{name, std::make_unique<QProcess>(),
              dir_.filePath(QString::number(services_.size()) + QStringLiteral(".log"))};
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    s.process->setProcessEnvironment(env);
    s.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-l"), s.log};
    QString owned = name;
    if (path.isEmpty()) {
        args << QStringLiteral("--template") << name;
        owned = name == QLatin1String("logind") ? QStringLiteral("org.freedesktop.login1") : name;
    } else {
        args << name << path << interface;
    }
    s.name = owned;
    s.process->start(kPython, args);
    auto bus = QDBusConnection::connectToBus(address_, kConnection);
    const bool up = waitFor(
        [&] { return bus.interface() != nullptr && bus.interface()->isServiceRegistered(owned); },
        10000);
    services_.push_back(std::move(s));
    return up;
}

void DbusMock::stop(const QString& name) {
    for (auto it = services_.begin(); it != services_.end(); ++it) {
        if (it->name == name) {
            it->process->terminate();
            it->process->waitForFinished(5000);
            services_.erase(it);
            auto bus = QDBusConnection::connectToBus(address_, kConnection);
            waitFor([&] { return !bus.interface()->isServiceRegistered(name); });
            return;
        }
    }
}

bool DbusMock::mock(const QString& name, const QString& path, const QString& method,
                    const QVariantList& args) {
    auto bus = QDBusConnection::connectToBus(address_, kConnection);
    QDBusMessage m = QDBusMessage::createMethodCall(
        name, path, QStringLiteral("org.freedesktop.DBus.Mock"), method);
    m.setArguments(args);
    return bus.call(m, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

const DbusMock::Service* DbusMock::find(const QString& name) const {
    for (const Service& s : services_) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

std::vector<std::string> DbusMock::calls(const QString& name) const {
    static const QRegularExpression notACall(QStringLiteral("^(Get|GetAll|Set|emit) /"));
    std::vector<std::string> out;
    const Service* s = find(name);
    QFile file(s != nullptr ? s->log : QString());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return out;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const auto space = line.indexOf(' ');
        const QString call = line.mid(space + 1);
        if (space > 0 && !notACall.match(call).hasMatch()) {
            out.push_back(call.toStdString());
        }
    }
    return out;
}

void DbusMock::clearCalls(const QString& name) {
    if (const Service* s = find(name)) {
        QFile(s->log).resize(0);
    }
}

}  // namespace lumora::testkit
