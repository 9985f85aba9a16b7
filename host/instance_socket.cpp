#include "host/instance_socket.h"

#include <QCryptographicHash>
#include <QDir>

namespace lumora::host {

QString instanceSocketName(const QString& dataDir) {
    const QByteArray key = QDir(dataDir).canonicalPath().toUtf8();
    const QString name =
        QStringLiteral("lumora-") +
        QString::fromLatin1(
            QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
    const QString folder = instanceSocketFolder(dataDir);
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}

}  // namespace lumora::host
