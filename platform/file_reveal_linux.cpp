/*
 * Asks the file manager over D-Bus to show the file, with opening its folder through the runner as
 * the fallback. Without a session bus the fallback runs at once and decides the result; otherwise
 * it runs later, from the event loop, if the reply is an error.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>
#include <filesystem>

#include "core/log.h"
#include "platform/file_reveal.h"
#include "platform/process_runner.h"

namespace lumora::platform {

namespace {

bool openFolder(const std::string& path, ProcessRunner& runner) {
    // A bare name such as "clip.mp4" has no parent and opens "." instead.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!runner.startDetached("xdg-open", {folder.empty() ? "." : folder})) {
        core::logLine("[recorder] reveal: xdg-open could not be started");
        return false;
    }
    return true;
}

}  // namespace

bool revealFile(const std::string& path, ProcessRunner& runner) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return openFolder(path, runner);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The interface takes URIs, so a space in the path travels as %20.
    const QString uri =
        QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    // Asynchronous: a file manager that is slow to start must not stall the event loop.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The reply comes after this function has returned, hence the copy of path.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, path, &runner] {
                         if (watcher->isError()) {
                             openFolder(path, runner);
                         }
                         // Deferred because the watcher is still emitting the signal that runs
                         // this lambda.
                         watcher->deleteLater();
                     });
    // A fallback that fails later reaches only the log.
    return true;
}

}  // namespace lumora::platform
