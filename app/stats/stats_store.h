#pragma once
// The connection log on disk: one text file per local day ("stats-yyyy-MM-dd.txt") in the
// statistics folder, each line one check. Lists, ages out and exports the days.

#include <QDate>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/stats/stats_record.h"
#include "core/clock.h"
#include "platform/file_lock.h"

namespace lumora::stats {

// A line that could not be written; what() names the file and the reason.
class StatsStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One day's text for saving elsewhere, or why there is none.
struct StatsExport {
    enum class Status { ok, missing, unreadable };
    Status status = Status::ok;
    std::string text;  // the whole file, when ok
    std::string error;  // otherwise the reason, fit to follow "Не удалось выгрузить: "

    bool ok() const { return status == Status::ok; }
};

class StatsStore {
public:
    explicit StatsStore(std::string directory);
    // The statistics folder inside the application data folder.
    static std::string directoryIn(const std::string& applicationDataFolder);

    const std::string& directory() const { return directory_; }
    // The day file a moment belongs to (its local date), and the file of a day.
    std::string fileFor(core::WallTime time) const;
    std::string fileForDay(QDate day) const;

    // Creates the folder when missing and appends the record's line and a line feed to the
    // file of the day the check began on, flushed. Throws StatsStoreError.
    void append(const StatsRecord& record) const;

    // The days that have a file, newest first; nothing when the folder does not exist.
    // Only regular files named exactly like a day file of a real date count.
    std::vector<QDate> days() const;
    // Deletes the files of the days before the seventh day before today, so today's and
    // the seven before it stay, and gives their number. Compares calendar dates: a day
    // whose midnight a clock change skips is a day like any other. A file that cannot be
    // deleted is left for the next purge.
    int purge(QDate today) const;

    StatsExport exportText(QDate day) const;
    // The name proposed for a saved export: "lumora-stats-yyyy-MM-dd.txt".
    static std::string exportFileName(QDate day);

    // The right to append, held by one running copy at a time so that two copies never
    // both log their checks. Creates the folder. Nothing with error cleared while another
    // copy holds it; nothing with error set when it cannot be taken at all.
    std::unique_ptr<platform::FileLock> tryClaim(std::error_code& error) const;

private:
    std::string directory_;
};

}  // namespace lumora::stats
