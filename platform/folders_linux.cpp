// Folders on Linux: the XDG locations through QStandardPaths.
#include <QDir>
#include <QStandardPaths>

#include "platform/folders.h"

namespace lumora::platform {

Folders Folders::system() {
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                   QStringLiteral("/Lumora");
    QDir().mkpath(data);
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) {
        videos = QDir::homePath() + QStringLiteral("/Videos");
    }
    return Folders{data.toStdString(), videos.toStdString(),
                   QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdString()};
}

}  // namespace lumora::platform
