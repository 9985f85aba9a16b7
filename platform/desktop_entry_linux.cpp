#include "platform/desktop_entry_linux.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace lumora::platform {
namespace {

// Only the main group counts; actions and other groups follow it.
std::optional<QString> mainGroupExec(QFile& file) {
    QTextStream in(&file);
    bool inMain = false;
    std::optional<QString> exec;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain) {
            continue;
        }
        const auto eq = line.indexOf('=');
        if (eq < 0) {
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Hidden means deleted; NoDisplay only keeps it out of menus and still runs.
        if (key == QLatin1String("Hidden") && value == QLatin1String("true")) {
            return std::nullopt;
        }
        if (key == QLatin1String("Exec")) {
            exec = value;
        }
    }
    return exec;
}

}  // namespace

std::optional<std::vector<std::string>> desktopEntryCommand(const std::string& fileName) {
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                QString::fromStdString(fileName));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    const auto exec = mainGroupExec(file);
    if (!exec) {
        return std::nullopt;
    }
    std::vector<std::string> command;
    for (QString arg : QProcess::splitCommand(*exec)) {
        // A field code stands for files or URLs to open; there are none.
        if (arg.size() == 2 && arg[0] == '%' && arg[1] != '%') {
            continue;
        }
        command.push_back(arg.replace(QLatin1String("%%"), QLatin1String("%")).toStdString());
    }
    if (command.empty()) {
        return std::nullopt;
    }
    return command;
}

}  // namespace lumora::platform
