/*
 * Locks, signs out and restarts by asynchronous D-Bus calls, and starts the system monitor and
 * settings programs from lists of desktop entries. Bus requests go through call(), which hands a
 * good reply to one callback and an error, worded by reasonOf, to another. Longer actions chain
 * these callbacks: locking first looks up the session's object path, and signing out walks
 * kManagers before turning to logind.
 */
#include "platform/system_actions_linux.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QString>
#include <QVariant>
#include <iterator>

#include "platform/desktop_entry_linux.h"

namespace lumora::platform {
namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kLoginManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLoginSession = QStringLiteral("org.freedesktop.login1.Session");

// A desktop's session manager and the call that signs out without asking.
struct SessionManager {
    const char* service;
    const char* path;
    const char* interface;
    const char* method;
    // The values' types decide the D-Bus signature: GNOME's Logout takes an unsigned 32-bit mode,
    // so 1U matches where a plain 1 would go out as a signed int.
    QVariantList args;
};

// Tried in this order. signOutThrough keeps references into this array across asynchronous calls,
// which its static lifetime allows.
const SessionManager kManagers[] = {
    // Logout mode 1: no confirmation dialog.
    {"org.gnome.SessionManager",
     "/org/gnome/SessionManager",
     "org.gnome.SessionManager",
     "Logout",
     {QVariant::fromValue(1U)}},
    {"org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logout", {}},
};

// The user's own session; logind's "auto" names the caller's, or its display session.
QString sessionId() {
    const QByteArray id = qgetenv("XDG_SESSION_ID");
    return id.isEmpty() ? QStringLiteral("auto") : QString::fromUtf8(id);
}

// A refusal as the specialist reads it; polkit's own words follow.
std::string reasonOf(const QDBusError& error) {
    const std::string message = error.message().toStdString();
    switch (error.type()) {
        case QDBusError::AccessDenied:
            return "система не разрешила (" + message + ")";
        case QDBusError::NoReply:
        case QDBusError::Timeout:
            return "система не ответила";
        case QDBusError::ServiceUnknown:
        case QDBusError::NoServer:
        case QDBusError::Disconnected:
            return "служба недоступна (" + message + ")";
        default:
            break;
    }
    // QDBusError has no enumerator for this error, so it leaves the switch by default and is
    // recognised by name.
    if (error.name() ==
        QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")) {
        return "система не разрешила (" + message + ")";
    }
    return message.empty() ? error.name().toStdString() : message;
}

class LinuxSystemActions final : public SystemActions {
public:
    LinuxSystemActions(ProcessRunner& runner, LinuxDesktop desktop)
        : runner_(runner),
          desktop_(std::move(desktop)),
          system_(bus(desktop_.systemBus, QDBusConnection::SystemBus, "lumora-system")),
          session_(bus(desktop_.sessionBus, QDBusConnection::SessionBus, "lumora-session")) {}

    // Two calls in a row: GetSession turns the id into an object path, and Lock is sent to that
    // path. A failure of either step goes to the same done, so the caller hears once.
    void lock(Done done) override {
        call(
            system_, manager("GetSession", {sessionId()}),
            [this, done](const QDBusMessage& reply) {
                const auto path = reply.arguments().value(0).value<QDBusObjectPath>().path();
                call(system_,
                     QDBusMessage::createMethodCall(kLogin, path, kLoginSession,
                                                    QStringLiteral("Lock")),
                     succeeded(done), done);
            },
            done);
    }

    void signOut(Done done) override { signOutThrough(0, done); }

    void reboot(Done done) override {
        // Not interactive: nobody may be at the device to answer a password prompt.
        call(system_, manager("Reboot", {false}), succeeded(done), done);
    }

    void taskManager(Done done) override {
        done(startFirst(desktop_.monitorEntries, "Системный монитор не найден"));
    }
    void openSettings(Done done) override {
        done(startFirst(desktop_.settingsEntries, "Параметры системы не найдены"));
    }

private:
    static QDBusConnection bus(const std::string& address, QDBusConnection::BusType type,
                               const char* name) {
        // An empty address means Qt's shared connection for that bus; otherwise a connection to
        // the address is opened under the given name.
        if (address.empty()) {
            return type == QDBusConnection::SystemBus ? QDBusConnection::systemBus()
                                                      : QDBusConnection::sessionBus();
        }
        return QDBusConnection::connectToBus(QString::fromStdString(address),
                                             QString::fromLatin1(name));
    }

    // The first session manager on the session bus from the i-th on signs out; with none
    // (or no session bus), logind ends the session. Asked without blocking: a wedged bus
    // must not freeze the window.
    void signOutThrough(std::size_t i, const Done& done) {
        // Ends the recursion. With neither manager running, i goes 0, 1, 2; 2 equals the table's
        // size, so logind is asked.
        if (i == std::size(kManagers)) {
            call(system_, manager("TerminateSession", {sessionId()}), succeeded(done), done);
            return;
        }
        const SessionManager& m = kManagers[i];
        // NameHasOwner is answered by the bus itself and only looks, whereas calling the manager
        // straight away could make the bus start a service that is not running.
        QDBusMessage running = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        running.setArguments({QString::fromLatin1(m.service)});
        // Takes an Outcome so it can stand in for done in call(): a failed query moves on to the
        // next manager instead of being reported.
        const Done next = [this, i, done](const Outcome&) { signOutThrough(i + 1, done); };
        call(
            session_, running,
            [this, &m, next, done](const QDBusMessage& reply) {
                if (!reply.arguments().value(0).toBool()) {
                    next(std::nullopt);
                    return;
                }
                QDBusMessage logout = QDBusMessage::createMethodCall(
                    QString::fromLatin1(m.service), QString::fromLatin1(m.path),
                    QString::fromLatin1(m.interface), QString::fromLatin1(m.method));
                logout.setArguments(m.args);
                // From here done replaces next: once a manager is found running, its refusal is
                // reported and logind is not tried.
                call(session_, logout, succeeded(done), done);
            },
            next);
    }

    static QDBusMessage manager(const char* method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(kLogin, kLoginPath, kLoginManager,
                                                        QString::fromLatin1(method));
        m.setArguments(args);
        return m;
    }

    static std::function<void(const QDBusMessage&)> succeeded(const Done& done) {
        return [done](const QDBusMessage&) { done(std::nullopt); };
    }

    // then gets the reply; an error reply (or no bus at all) goes to done with its reason.
    void call(QDBusConnection& connection, const QDBusMessage& message,
              std::function<void(const QDBusMessage&)> then, const Done& done) const {
        // done runs before call() returns here, so without a session bus signOutThrough steps
        // through the whole table to logind in one go.
        if (!connection.isConnected()) {
            done(reasonOf(connection.lastError()));
            return;
        }
        // The watcher has no parent, so the finished handler frees it, with deleteLater because it
        // is still emitting that signal. A call that outlasts callTimeoutMs finishes too, as an
        // error reply.
        auto* watcher =
            new QDBusPendingCallWatcher(connection.asyncCall(message, desktop_.callTimeoutMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [then = std::move(then), done](QDBusPendingCallWatcher* w) {
                             w->deleteLater();
                             const QDBusMessage reply = w->reply();
                             if (reply.type() == QDBusMessage::ErrorMessage) {
                                 done(reasonOf(QDBusError(reply)));
                             } else {
                                 then(reply);
                             }
                         });
    }

    // The first entry that yields a command decides: entries without one are skipped, but a failed
    // start is reported and later entries are not tried.
    Outcome startFirst(const std::vector<std::string>& entries, const char* missing) {
        for (const auto& entry : entries) {
            const auto command = desktopEntryCommand(entry);
            if (!command) {
                continue;
            }
            if (runner_.startDetached(command->front(), {command->begin() + 1, command->end()})) {
                return std::nullopt;
            }
            return "Не удалось запустить " + command->front();
        }
        return std::string(missing);
    }

    ProcessRunner& runner_;
    // Declared before the connections because members initialise in declaration order and both
    // read their address from desktop_; the constructor's parameter has been moved from by then.
    LinuxDesktop desktop_;
    QDBusConnection system_;
    QDBusConnection session_;
};

}  // namespace

std::unique_ptr<SystemActions> createLinuxSystemActions(ProcessRunner& runner,
                                                        LinuxDesktop desktop) {
    return std::make_unique<LinuxSystemActions>(runner, std::move(desktop));
}

std::unique_ptr<SystemActions> SystemActions::create(ProcessRunner& runner) {
    return createLinuxSystemActions(runner);
}

}  // namespace lumora::platform
