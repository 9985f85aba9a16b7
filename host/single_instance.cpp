#include "host/single_instance.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include "core/log.h"
#include "host/instance_socket.h"

namespace lumora::host {
namespace {

constexpr int kAskForMs = 3000;
const QByteArray kRaise = "raise\n";

}  // namespace

SingleInstance::SingleInstance(const QString& dataDir)
    : serverName_(instanceSocketName(dataDir)), lock_(dataDir + QStringLiteral("/instance.lock")) {
    // A copy that runs for days keeps its lock: never take it as stale by its age.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    if (!lock_.tryLock(0)) {
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket left behind by a crashed copy is stale.
    QLocalServer::removeServer(serverName_);
    if (!server_->listen(serverName_)) {
        core::logLine("[host] later starts cannot reach this copy: " +
                      server_->errorString().toStdString());
        return true;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains(kRaise)) {
                    emit raiseRequested();
                }
            });
        }
    });
    return true;
}

bool SingleInstance::askRunningCopyToRaise() {
    QElapsedTimer waited;
    waited.start();
    // The running copy may hold the lock a moment before it listens.
    while (waited.elapsed() < kAskForMs) {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(500)) {
            socket.write(kRaise);
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        QThread::msleep(100);
    }
    return false;
}

}  // namespace lumora::host
