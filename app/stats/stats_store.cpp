/*
 * Keeps the check records in one text file per local day. The file name is the only index: append
 * and exportText build it from a date through fileForDay, while days parses it back and purge
 * relies on that list. Nothing is cached, so each call sees the folder as it is. tryClaim guards
 * appending between copies, but append does not check it; the caller must hold the lock.
 */
#include "app/stats/stats_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace lumora::stats {
namespace {

// Through QDir rather than std::filesystem, which would garble a UTF-8 folder name in
// the ANSI code page on Windows.
std::string join(const std::string& folder, const QString& name) {
    return QDir::toNativeSeparators(QDir(QString::fromStdString(folder)).filePath(name))
        .toStdString();
}

QString dayFileName(QDate day) {
    return QStringLiteral("stats-%1.txt").arg(QString::fromStdString(dayKey(day)));
}

}  // namespace

StatsStore::StatsStore(std::string directory) : directory_(std::move(directory)) {}

std::string StatsStore::directoryIn(const std::string& applicationDataFolder) {
    return join(applicationDataFolder, QStringLiteral("stats"));
}

std::string StatsStore::fileFor(core::WallTime time) const {
    return fileForDay(localDate(time));
}

std::string StatsStore::fileForDay(QDate day) const {
    return join(directory_, dayFileName(day));
}

void StatsStore::append(const StatsRecord& record) const {
    const QString folder = QString::fromStdString(directory_);
    if (!QDir().mkpath(folder)) {
        throw StatsStoreError("cannot create " + directory_);
    }
    // A check begun at 23:59:58 and finished at 00:00:03 goes into the earlier day's file.
    const std::string path = fileFor(record.start);
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw StatsStoreError("cannot open " + path + ": " + file.errorString().toStdString());
    }
    // Line and line feed go out in one write. The file is not opened in text mode, so the line
    // feed stays a single byte on Windows too.
    const QByteArray line = QByteArray::fromStdString(record.toLine() + '\n');
    // The write is buffered, so a full disk may show only at the flush; both are tested.
    if (file.write(line) != line.size() || !file.flush()) {
        throw StatsStoreError("cannot write " + path + ": " + file.errorString().toStdString());
    }
}

std::vector<QDate> StatsStore::days() const {
    // Must match what dayFileName produces. The lock file in the same folder does not match, so
    // purge leaves it alone.
    static const QRegularExpression pattern(
        QStringLiteral("^stats-(\\d{4})-(\\d{2})-(\\d{2})\\.txt$"));
    std::vector<QDate> found;
    const QDir folder(QString::fromStdString(directory_));
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch match = pattern.match(entry.fileName());
        if (!match.hasMatch()) {
            continue;
        }
        const QDate day(match.captured(1).toInt(), match.captured(2).toInt(),
                        match.captured(3).toInt());
        // "stats-2024-02-30.txt" fits the pattern but names no real date, and is dropped here.
        if (day.isValid()) {
            found.push_back(day);
        }
    }
    std::sort(found.begin(), found.end(), [](QDate a, QDate b) { return a > b; });
    return found;
}

int StatsStore::purge(QDate today) const {
    // With today 2024-05-10 the limit is 2024-05-03: the file of the 3rd stays, that of the 2nd
    // goes.
    const QDate oldestKept = today.addDays(-7);
    int removed = 0;
    for (QDate day : days()) {
        if (day < oldestKept && QFile::remove(QString::fromStdString(fileForDay(day)))) {
            ++removed;
        }
    }
    return removed;
}

StatsExport StatsStore::exportText(QDate day) const {
    const QString path = QString::fromStdString(fileForDay(day));
    QFile file(path);
    // Tested before opening, so that a day already purged is told apart from a file that exists
    // but cannot be read.
    if (!QFileInfo(path).isFile()) {
        return {StatsExport::Status::missing,
                {},
                "записей за " + day.toString(QStringLiteral("dd.MM.yyyy")).toStdString() +
                    " больше нет"};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {StatsExport::Status::unreadable, {}, file.errorString().toStdString()};
    }
    return {StatsExport::Status::ok, file.readAll().toStdString(), {}};
}

std::string StatsStore::exportFileName(QDate day) {
    return "lumora-stats-" + dayKey(day) + ".txt";
}

std::unique_ptr<platform::FileLock> StatsStore::tryClaim(std::error_code& error) const {
    // A folder that cannot be made shows as the lock file's own open error.
    QDir().mkpath(QString::fromStdString(directory_));
    bool heldElsewhere = false;
    auto lock = platform::FileLock::tryAcquire(join(directory_, QStringLiteral("collecting.lock")),
                                               heldElsewhere, error);
    if (heldElsewhere) {
        error.clear();  // another copy collects: not a failure
    }
    return lock;
}

}  // namespace lumora::stats
