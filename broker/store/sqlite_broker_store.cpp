#include "broker/store/sqlite_broker_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

#include "broker/store/schema_migration.h"

namespace lumora::broker::store {
namespace {

// Every text of a record counts, plus what the row costs besides.
constexpr std::size_t kRowBytes = 64;

// Times are stored as whole microseconds since the epoch; anything finer is cut off, so a time
// read back can differ slightly from the one written.
qint64 micros(core::WallTime t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

core::WallTime wallTime(const QVariant& v) {
    return core::WallTime(std::chrono::duration_cast<core::WallTime::duration>(
        std::chrono::microseconds(v.toLongLong())));
}

QVariant text(const std::string& s) {
    return QString::fromStdString(s);
}

std::string text(const QVariant& v) {
    return v.toString().toStdString();
}

// Absent figures become SQL NULL, which figuresOf turns back into nullopt.
QVariant figuresText(const std::optional<protocol::Json>& figures) {
    return figures ? text(figures->dump()) : QVariant();
}

std::optional<protocol::Json> figuresOf(const QVariant& v) {
    if (v.isNull()) {
        return std::nullopt;
    }
    // With exceptions switched off, text that does not parse yields a discarded value, so one bad
    // column reads as no figures and the rest of the record stays readable.
    auto j = protocol::Json::parse(text(v), nullptr, false);
    return j.is_discarded() ? std::nullopt : std::optional(std::move(j));
}

std::optional<int> ratingOf(const QVariant& v) {
    return v.isNull() ? std::nullopt : std::optional(v.toInt());
}

// The column names are fixed words chosen here, never outside input.
QString sideColumn(Side side, const char* what) {
    return QString(side == Side::device ? "device_" : "support_") + what;
}

// The size counted against limits_.bytes, in bytes of the dumped JSON, the same measure
// saveFigures uses when it replaces figures. A 36-byte id, a 36-byte device id, a 10-byte console
// key and no figures give 64 + 36 + 36 + 10 = 146.
std::size_t recordBytes(const SessionRecord& r) {
    auto size = [](const std::optional<protocol::Json>& j) { return j ? j->dump().size() : 0; };
    return kRowBytes + r.id.size() + r.deviceId.size() + r.consoleKey.size() +
           size(r.figures.device) + size(r.figures.support);
}

DeviceRecord deviceOf(const QSqlQuery& q) {
    DeviceRecord d;
    d.id = text(q.value(0));
    d.secretProof = text(q.value(1));
    d.name = text(q.value(2));
    d.platform = protocol::DevicePlatform::parse(text(q.value(3)))
                     .value_or(protocol::DevicePlatform::windows);
    d.lastSeen = wallTime(q.value(4));
    if (!q.value(5).isNull()) {
        d.lastSessionAt = wallTime(q.value(5));
    }
    if (!q.value(6).isNull()) {
        d.os = text(q.value(6));
    }
    return d;
}

QVariant orNull(const std::optional<std::string>& value) {
    return value ? text(*value) : QVariant();
}

const QString kDeviceColumns = "id, secret_proof, name, platform, last_seen, last_session_at, os";

}  // namespace

// BEGIN IMMEDIATE to COMMIT; rolled back when left without commit().
class SqliteBrokerStore::Transaction {
public:
    // If BEGIN throws, the object was never constructed and its destructor does not run, so no
    // rollback is sent. SQLite does not nest BEGIN: a method holding a Transaction must not call
    // another that opens one.
    explicit Transaction(SqliteBrokerStore& store) : store_(store) {
        store_._run("BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!done_) {
            // Bypasses _run because a destructor must not throw, least of all while a StoreError
            // is already unwinding the stack.
            QSqlQuery(store_.db_).exec("ROLLBACK");
        }
    }
    void commit() {
        store_._run("COMMIT");
        // Reached only when COMMIT succeeded; if it throws, done_ stays false and the destructor
        // rolls back.
        done_ = true;
    }

private:
    SqliteBrokerStore& store_;
    bool done_ = false;
};

std::unique_ptr<SqliteBrokerStore> SqliteBrokerStore::open(const std::string& path,
                                                           RecordLimits limits,
                                                           std::string& error) {
    if (!QSqlDatabase::isDriverAvailable("QSQLITE")) {
        error = "Qt Sql has no SQLite driver (Debian package libqt6sql6-sqlite)";
        return nullptr;
    }
    // Qt replaces a connection when another is added under the same name, so each store gets a
    // number of its own.
    static std::atomic<int> opened{0};
    std::unique_ptr<SqliteBrokerStore> store(
        new SqliteBrokerStore(QString("lumora-broker-store-%1").arg(++opened), limits));
    std::string why;
    if (!store->_open(path, why)) {
        error = "cannot use the database " + path + ": " + why;
        return nullptr;
    }
    return store;
}

SqliteBrokerStore::SqliteBrokerStore(QString connection, RecordLimits limits)
    : connection_(std::move(connection)),
      db_(QSqlDatabase::addDatabase("QSQLITE", connection_)),
      limits_(limits) {}

SqliteBrokerStore::~SqliteBrokerStore() {
    db_.close();
    // Qt wants no QSqlDatabase object left on a connection when it is removed, so the member is
    // emptied first. A store whose _open failed is cleaned up here too.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

bool SqliteBrokerStore::_open(const std::string& path, std::string& error) {
    db_.setDatabaseName(QString::fromStdString(path));
    // A statement that meets another connection's lock waits up to 5000 ms before it fails as
    // busy.
    db_.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
    if (!db_.open()) {
        error = db_.lastError().text().toStdString();
        return false;
    }
    try {
        // Only reading until the file is known to be sound and not too new: a file this
        // broker refuses is left exactly as it was. The first statement is where a file
        // that is no database shows itself.
        QSqlQuery check = _run("PRAGMA quick_check");
        if (!check.next() || check.value(0).toString() != "ok") {
            error = "it is damaged (" + text(check.value(0)) + ")";
            return false;
        }
        check.finish();
        // Checked ahead of the switch to WAL, because that switch already writes to the file.
        // migrateSchema checks again under its write lock.
        QSqlQuery version = _run("PRAGMA user_version");
        if (version.next() && version.value(0).toULongLong() > brokerSchema().size()) {
            error = "the schema is of version " + text(version.value(0)) +
                    ", newer than this broker knows";
            return false;
        }
        // SQLite refuses to change into WAL while another statement on the connection is still
        // reading, so both earlier reads are finished by now.
        version.finish();
        QSqlQuery mode = _run("PRAGMA journal_mode = WAL");
        if (!mode.next() || mode.value(0).toString() != "wal") {
            error = "it cannot keep a write-ahead log";
            return false;
        }
        mode.finish();
        _run("PRAGMA synchronous = FULL");
        // Holds per connection and has no effect inside a transaction, so it must come before
        // migrateSchema begins one. The cascade from devices to account_devices depends on it.
        _run("PRAGMA foreign_keys = ON");
        if (!migrateSchema(db_, brokerSchema(), error)) {
            return false;
        }
        QSqlQuery kept = _run("SELECT count(*), total(bytes) FROM sessions");
        kept.next();
        keptCount_ = static_cast<std::size_t>(kept.value(0).toLongLong());
        keptBytes_ = static_cast<std::size_t>(kept.value(1).toDouble());
    } catch (const StoreError& e) {
        error = e.what();
        return false;
    }
    return true;
}

QSqlQuery SqliteBrokerStore::_run(const QString& sql, const QVariantList& values) {
    QSqlQuery q(db_);
    bool ok = q.prepare(sql);
    for (const auto& v : values) {
        q.addBindValue(v);
    }
    // A failed prepare skips exec and ends in the same throw. On success the query stands before
    // its first row, so callers need next() before reading a value.
    ok = ok && q.exec();
    if (!ok) {
        throw StoreError(q.lastError().text().toStdString());
    }
    return q;
}

std::set<std::string> SqliteBrokerStore::_column(const QString& sql) {
    QSqlQuery q = _run(sql);
    std::set<std::string> out;
    while (q.next()) {
        out.insert(text(q.value(0)));
    }
    return out;
}

DeviceRecord SqliteBrokerStore::claimDevice(const DeviceRecord& c) {
    Transaction t(*this);
    _run("INSERT OR IGNORE INTO devices (" + kDeviceColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?)",
         {text(c.id), text(c.secretProof), text(c.name), text(std::string(c.platform.name())),
          micros(c.lastSeen), c.lastSessionAt ? QVariant(micros(*c.lastSessionAt)) : QVariant(),
          orNull(c.os)});
    QSqlQuery q = _run("SELECT " + kDeviceColumns + " FROM devices WHERE id = ?", {text(c.id)});
    if (!q.next()) {
        throw StoreError("the device record vanished");
    }
    DeviceRecord kept = deviceOf(q);
    q.finish();
    t.commit();
    return kept;
}

void SqliteBrokerStore::updateDevice(const DeviceRecord& r) {
    _run("UPDATE devices SET name = ?, platform = ?, os = ?, last_seen = ? WHERE id = ?",
         {text(r.name), text(std::string(r.platform.name())), orNull(r.os), micros(r.lastSeen),
          text(r.id)});
}

ConsoleRecord SqliteBrokerStore::claimConsole(const ConsoleRecord& c) {
    Transaction t(*this);
    _run("INSERT OR IGNORE INTO consoles (install_id, secret_proof, last_seen) VALUES (?, ?, ?)",
         {text(c.installId), text(c.secretProof), micros(c.lastSeen)});
    QSqlQuery q = _run("SELECT secret_proof, last_seen FROM consoles WHERE install_id = ?",
                       {text(c.installId)});
    if (!q.next()) {
        throw StoreError("the console record vanished");
    }
    ConsoleRecord kept{c.installId, text(q.value(0)), wallTime(q.value(1))};
    q.finish();
    t.commit();
    return kept;
}

void SqliteBrokerStore::touch(const std::vector<std::string>& deviceIds,
                              const std::vector<std::string>& installIds, core::WallTime when) {
    // One transaction for both lists means one synced commit instead of one for each id.
    Transaction t(*this);
    const std::pair<const char*, const std::vector<std::string>*> tables[] = {
        {"UPDATE devices SET last_seen = ? WHERE id = ?", &deviceIds},
        {"UPDATE consoles SET last_seen = ? WHERE install_id = ?", &installIds}};
    for (const auto& [sql, ids] : tables) {
        // Prepared once per table and then rebound for each id, which is why this does not use
        // _run.
        QSqlQuery q(db_);
        if (!q.prepare(sql)) {
            throw StoreError(q.lastError().text().toStdString());
        }
        for (const auto& id : *ids) {
            q.bindValue(0, micros(when));
            q.bindValue(1, text(id));
            if (!q.exec()) {
                throw StoreError(q.lastError().text().toStdString());
            }
        }
    }
    t.commit();
}

std::size_t SqliteBrokerStore::forgetUnseen(core::WallTime before) {
    Transaction t(*this);
    // The comparison is strict, so a device seen exactly at before stays. Its account_devices rows
    // go by the cascade, while its sessions stay, as that table has no foreign key to devices.
    const auto devices = _run("DELETE FROM devices WHERE last_seen < ?", {micros(before)});
    const auto consoles = _run("DELETE FROM consoles WHERE last_seen < ?", {micros(before)});
    const auto gone = devices.numRowsAffected() + consoles.numRowsAffected();
    t.commit();
    return static_cast<std::size_t>(gone);
}

std::vector<DeviceRecord> SqliteBrokerStore::devicesOf(const std::string& accountId) {
    QSqlQuery q = _run(
        "SELECT d.id, d.secret_proof, d.name, d.platform, d.last_seen,"
        " d.last_session_at, d.os FROM account_devices a JOIN devices d"
        " ON d.id = a.device_id WHERE a.account_id = ?",
        {text(accountId)});
    std::vector<DeviceRecord> out;
    while (q.next()) {
        out.push_back(deviceOf(q));
    }
    return out;
}

void SqliteBrokerStore::banDevice(const std::string& deviceId) {
    _run("INSERT OR IGNORE INTO banned_devices (id) VALUES (?)", {text(deviceId)});
}

void SqliteBrokerStore::banAddress(const std::string& address) {
    _run("INSERT OR IGNORE INTO banned_addresses (address) VALUES (?)", {text(address)});
}

std::set<std::string> SqliteBrokerStore::bannedDevices() {
    return _column("SELECT id FROM banned_devices");
}

std::set<std::string> SqliteBrokerStore::bannedAddresses() {
    return _column("SELECT address FROM banned_addresses");
}

// Stores the record, notes the session on its device and makes room, all or nothing. A session id
// that is already stored violates UNIQUE, so the call throws and changes nothing.
void SqliteBrokerStore::addSession(const SessionRecord& r,
                                   const std::optional<std::string>& signedInAccount) {
    const std::size_t bytes = recordBytes(r);
    Transaction t(*this);
    _run(
        "INSERT INTO sessions (id, device_id, console_key, started_at, device_figures,"
        " support_figures, device_rating, support_rating, bytes)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {text(r.id), text(r.deviceId), text(r.consoleKey), micros(r.startedAt),
         figuresText(r.figures.device), figuresText(r.figures.support),
         r.ratings.device ? QVariant(*r.ratings.device) : QVariant(),
         r.ratings.support ? QVariant(*r.ratings.support) : QVariant(), qint64(bytes)});
    _run("UPDATE devices SET last_session_at = ? WHERE id = ?",
         {micros(r.startedAt), text(r.deviceId)});
    // Selecting the id from devices yields no row when the device is unknown, so no link is
    // written; a plain VALUES insert would then break the foreign key, which OR IGNORE does not
    // cover.
    if (signedInAccount) {
        _run(
            "INSERT OR IGNORE INTO account_devices (account_id, device_id)"
            " SELECT ?, id FROM devices WHERE id = ?",
            {text(*signedInAccount), text(r.deviceId)});
    }
    // Locals, so that a throw from _prune or the commit leaves the members matching the
    // rolled-back table.
    std::size_t count = keptCount_ + 1;
    std::size_t kept = keptBytes_ + bytes;
    _prune(count, kept);
    t.commit();
    keptCount_ = count;
    keptBytes_ = kept;
}

// Needs the caller's transaction and changes only the caller's counters. Rows go in batches of up
// to 256: with the count 300 over its limit, the first round drops 256 and the second 44. A record
// larger than limits_.bytes by itself goes too, after all the older ones.
void SqliteBrokerStore::_prune(std::size_t& count, std::size_t& bytes) {
    while (count > limits_.count || bytes > limits_.bytes) {
        QSqlQuery q = _run("SELECT seq, bytes FROM sessions ORDER BY seq LIMIT 256");
        qint64 last = -1;
        while ((count > limits_.count || bytes > limits_.bytes) && q.next()) {
            last = q.value(0).toLongLong();
            // The sizes are unsigned, so the subtraction is capped at what is left and cannot wrap
            // around.
            bytes -= std::min<std::size_t>(bytes, q.value(1).toULongLong());
            --count;
        }
        q.finish();
        // No row came back although the counters were over a limit: the table is empty, so they
        // restart at zero and the loop ends.
        if (last < 0) {
            count = 0;
            bytes = 0;
            return;
        }
        _run("DELETE FROM sessions WHERE seq <= ?", {last});
    }
}

std::optional<SessionRecord> SqliteBrokerStore::session(const std::string& sessionId) {
    QSqlQuery q = _run(
        "SELECT device_id, console_key, started_at, device_figures, support_figures,"
        " device_rating, support_rating FROM sessions WHERE id = ?",
        {text(sessionId)});
    if (!q.next()) {
        return std::nullopt;
    }
    SessionRecord r;
    r.id = sessionId;
    r.deviceId = text(q.value(0));
    r.consoleKey = text(q.value(1));
    r.startedAt = wallTime(q.value(2));
    r.figures = {figuresOf(q.value(3)), figuresOf(q.value(4))};
    r.ratings = {ratingOf(q.value(5)), ratingOf(q.value(6))};
    return r;
}

// Replaces one side's figures per update and keeps the row's bytes and the running total in step.
// Old sizes are read inside the loop, so two updates for the same side of one session are counted
// correctly and the later one stands.
void SqliteBrokerStore::saveFigures(const std::vector<FiguresUpdate>& updates) {
    if (updates.empty()) {
        return;
    }
    Transaction t(*this);
    std::size_t kept = keptBytes_;
    std::size_t count = keptCount_;
    for (const auto& u : updates) {
        const QString column = sideColumn(u.side, "figures");
        // length() counts characters in text but bytes in a blob, and now.size() below is bytes. A
        // NULL column gives NULL, which reads as 0: a row of 146 bytes gaining 120 bytes of
        // figures becomes 146 - 0 + 120 = 266.
        QSqlQuery old =
            _run("SELECT length(CAST(" + column + " AS BLOB)) FROM sessions WHERE id = ?",
                 {text(u.sessionId)});
        if (!old.next()) {
            continue;  // pruned meanwhile
        }
        const auto oldBytes = old.value(0).toLongLong();
        old.finish();
        const std::string now = u.figures.dump();
        _run("UPDATE sessions SET " + column + " = ?, bytes = bytes - ? + ? WHERE id = ?",
             {text(now), oldBytes, qint64(now.size()), text(u.sessionId)});
        kept = kept - std::min<std::size_t>(kept, std::size_t(oldBytes)) + now.size();
    }
    // Larger figures can push the total over the limit without any new record, so the oldest
    // sessions may go here as well.
    _prune(count, kept);
    t.commit();
    keptBytes_ = kept;
    keptCount_ = count;
}

bool SqliteBrokerStore::saveRating(const std::string& sessionId, Side side, int stars) {
    const QString column = sideColumn(side, "rating");
    // IS NULL lets only the first rating of each side in. A second rating, like an unknown session
    // id, matches no row and gives false. Ratings are not part of recordBytes, so the kept totals
    // need no change.
    const auto q =
        _run("UPDATE sessions SET " + column + " = ? WHERE id = ? AND " + column + " IS NULL",
             {stars, text(sessionId)});
    return q.numRowsAffected() == 1;
}

}  // namespace lumora::broker::store
