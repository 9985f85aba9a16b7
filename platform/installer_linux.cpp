// The Debian package on Linux: handed to PackageKit on the system bus, which asks for the
// administrator through the desktop's authentication agent and installs it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>

#include "platform/installer.h"

namespace lumora::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const char* kSwapped = "файл обновления подменили во время проверки";

// True while file still names the held file: PackageKit opens it by name, and a process of
// this user could rename another file over it.
bool namesHeld(int held, const QString& file) {
    struct stat own {
    }, named{};
    return ::fstat(held, &own) == 0 && ::lstat(file.toLocal8Bit().constData(), &named) == 0 &&
           own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}
const QString kTransaction = QStringLiteral("org.freedesktop.PackageKit.Transaction");
constexpr uint kExitSuccess = 1;  // PK_EXIT_ENUM_SUCCESS

// One InstallFiles transaction; holds the package open until it ends, then goes.
class PackageKitInstall final : public QObject {
    Q_OBJECT
public:
    // Takes over the descriptor held. The object has no parent and lives until finish() schedules
    // its deletion; answers and signals reach it through the Qt event loop of its thread.
    PackageKitInstall(int held, QString file, Installer::Done done)
        : held_(held), file_(std::move(file)), done_(std::move(done)) {}
    ~PackageKitInstall() override { ::close(held_); }

    void begin() {
        QDBusMessage create =
            QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/PackageKit"),
                                           kService, QStringLiteral("CreateTransaction"));
        after(create, [this](const QDBusMessage& reply) {
            path_ = reply.arguments().value(0).value<QDBusObjectPath>().path();
            bus_.connect(kService, path_, kTransaction, QStringLiteral("ErrorCode"), this,
                         SLOT(onError(uint, QString)));
            bus_.connect(kService, path_, kTransaction, QStringLiteral("Finished"), this,
                         SLOT(onFinished(uint, uint)));
            QDBusMessage hints = call(QStringLiteral("SetHints"));
            hints << QStringList{QStringLiteral("interactive=true")};
            after(hints, [this](const QDBusMessage&) {
                if (!namesHeld(held_, file_)) {
                    finish({InstallResult::End::failed, kSwapped});
                    return;
                }
                // No flags: a package that no repository signed may be installed, which
                // asks for the administrator.
                QDBusMessage install = call(QStringLiteral("InstallFiles"));
                install << QVariant::fromValue<qulonglong>(0) << QStringList{file_};
                after(install, [](const QDBusMessage&) {});
            });
        });
    }

public slots:
    void onError(uint code, const QString& details) {
        error_ = "ошибка PackageKit " + std::to_string(code) + ": " + details.toStdString();
    }
    void onFinished(uint exit, uint) {
        if (exit == kExitSuccess) {
            finish({InstallResult::End::started, {}});
        } else {
            finish({InstallResult::End::failed,
                    error_.empty() ? "PackageKit не установил пакет" : error_});
        }
    }

private:
    QDBusMessage call(const QString& method) const {
        return QDBusMessage::createMethodCall(kService, path_, kTransaction, method);
    }
    // Runs next with the answer to message, or ends with its error.
    template <class Next>
    void after(const QDBusMessage& message, Next next) {
        // The watcher is a child of this object, which is also the context of the connection, so
        // no answer runs the lambda after the object is gone.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, next] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            if (reply.type() == QDBusMessage::ErrorMessage) {
                finish({InstallResult::End::failed,
                        "PackageKit: " + reply.errorMessage().toStdString()});
                return;
            }
            next(reply);
        });
    }
    void finish(InstallResult result) {
        // An error answer and Finished may both arrive, and only the first may reach done_. The
        // flag is set before the call, so a nested finish() does nothing.
        if (finished_) {
            return;
        }
        finished_ = true;
        done_(std::move(result));
        // Deferred because finish() runs inside a slot or lambda of this object; the destructor
        // then closes held_.
        deleteLater();
    }

    int held_;
    QString file_;
    Installer::Done done_;
    QDBusConnection bus_ = QDBusConnection::systemBus();
    QString path_;
    std::string error_;
    bool finished_ = false;
};

class PackageKitInstaller final : public Installer {
public:
    std::string kind() const override { return "deb"; }

    void install(const std::string& file, const Confirm& confirm, Done done) override {
        const int held = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (held < 0 || ::fstat(held, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
            if (held >= 0) {
                ::close(held);
            }
            done(
                {InstallResult::End::failed, "пакет обновления не личный файл этого пользователя"});
            return;
        }
        // Read-only from here on, so the checked bytes are the installed bytes as long as
        // the name still leads to this file, which is checked again before the hand-over.
        ::fchmod(held, 0400);
        // The check reads the held descriptor itself, never the name.
        if (!confirm("/proc/self/fd/" + std::to_string(held))) {
            ::close(held);
            done({InstallResult::End::cancelled, {}});
            return;
        }
        const QString name = QString::fromStdString(file);
        if (!namesHeld(held, name)) {
            ::close(held);
            done({InstallResult::End::failed, kSwapped});
            return;
        }
        if (!QDBusConnection::systemBus().isConnected()) {
            ::close(held);
            done({InstallResult::End::failed, "нет системной шины для PackageKit"});
            return;
        }
        (new PackageKitInstall(held, name, std::move(done)))->begin();
    }
};

}  // namespace

std::unique_ptr<Installer> Installer::create() {
    return std::make_unique<PackageKitInstaller>();
}

}  // namespace lumora::platform

#include "installer_linux.moc"
