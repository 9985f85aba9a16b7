/*
 * Turns a requested name into a file in two stages: the decoded text is checked first, then the
 * path with its links resolved.
 */
#include "broker/net/download_file.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

namespace lumora::broker::net {

std::optional<DownloadFile> downloadFile(const std::string& folder, std::string_view encodedName) {
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(
        QByteArray(encodedName.data(), static_cast<qsizetype>(encodedName.size()))));
    // Checked after decoding, so "a%2Fb" is refused as "a/b".
    if (name.isEmpty() || name.startsWith('.') || name.contains('/') || name.contains('\\') ||
        name.contains(QChar(0))) {
        return std::nullopt;
    }
    const QString root = QDir(QString::fromStdString(folder)).canonicalPath();
    const QFileInfo info(root + '/' + name);
    // The trailing slash matters: with root /srv/dl, a link to /srv/dl-old/x must not pass.
    if (root.isEmpty() || !info.isFile() || !info.canonicalFilePath().startsWith(root + '/')) {
        return std::nullopt;
    }
    return DownloadFile{info.canonicalFilePath().toStdString(), name.toStdString()};
}

}  // namespace lumora::broker::net
