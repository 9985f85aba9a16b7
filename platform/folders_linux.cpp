// Folders on Linux: the XDG locations through QStandardPaths.
#include <QDir>
#include <QStandardPaths>
#include <stdexcept>

#include "platform/folders.h"

namespace lumora::platform {

Folders Folders::system() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        throw std::runtime_error("no data folder for this user");
    }
    // The generic location carries no application name, so it is added here: ~/.local/share
    // becomes ~/.local/share/Lumora.
    const QString data = base + QStringLiteral("/Lumora");
    // mkpath creates missing parents too and succeeds when the folder already exists, so later
    // starts pass.
    if (!QDir().mkpath(data)) {
        throw std::runtime_error("cannot create the data folder " + data.toStdString());
    }
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // An unknown Videos folder is not an error, unlike the data folder: a path under home stands
    // in.
    if (videos.isEmpty()) {
        videos = QDir::homePath() + QStringLiteral("/Videos");
    }
    return Folders{data.toStdString(), videos.toStdString(),
                   QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdString()};
}

}  // namespace lumora::platform
