/*
 * Implements the store in SQL that SQLite and PostgreSQL share; the dialect matters here only for
 * transactions and lost connections. Most statements go through _run(), which reconnects when
 * needed, binds the values and throws StoreError on failure. Calls that need several writes to
 * stand or fall together hold a Transaction, so an exception on the way undoes them all. Each
 * session row carries its own size in bytes, which addSession() sets and saveFigures() adjusts, so
 * that _prune() can hold the table within limits_ without measuring texts again.
 */
#include "broker/store/sql_broker_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace lumora::broker::store {
namespace {

std::atomic<int> opened{0};  // each store its own Qt connection name

// Every text of a record counts, plus what the row costs besides.
constexpr std::size_t kRowBytes = 64;

// Times are stored as whole microseconds since the clock's epoch; anything finer is cut off, so a
// time read back may differ slightly from the one given.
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

QVariant figuresText(const std::optional<protocol::Json>& figures) {
    return figures ? text(figures->dump()) : QVariant();
}

std::optional<protocol::Json> figuresOf(const QVariant& v) {
    if (v.isNull()) {
        return std::nullopt;
    }
    // Parsing with exceptions off marks malformed text as discarded, so a damaged column reads as
    // no figures instead of making the whole record unreadable.
    auto j = protocol::Json::parse(text(v), nullptr, false);
    return j.is_discarded() ? std::nullopt : std::optional(std::move(j));
}

std::optional<int> ratingOf(const QVariant& v) {
    return v.isNull() ? std::nullopt : std::optional(v.toInt());
}

// The column names are fixed words chosen here, never outside input.
QString sideColumn(Side side, const char* what) {
    // Side::support with "rating" gives support_rating. A column name cannot be bound as a value,
    // which is why it is joined into the SQL.
    return QString(side == Side::device ? "device_" : "support_") + what;
}

// Must agree with how saveFigures() adjusts the bytes column. An id of 36 bytes, a device id of 9
// and a console key of 12 without figures make 64 + 36 + 9 + 12 = 121; ratings add nothing.
std::size_t recordBytes(const SessionRecord& r) {
    auto size = [](const std::optional<protocol::Json>& j) { return j ? j->dump().size() : 0; };
    return kRowBytes + r.id.size() + r.deviceId.size() + r.consoleKey.size() +
           size(r.figures.device) + size(r.figures.support);
}

// Reads columns by position, so a query passed here must select them in the order of
// kDeviceColumns; devicesOf() spells out the same list with its table prefix and has to change
// along with it.
DeviceRecord deviceOf(const QSqlQuery& q) {
    DeviceRecord d;
    d.id = text(q.value(0));
    d.secretProof = text(q.value(1));
    d.name = text(q.value(2));
    // A platform name that parse() does not know reads as windows rather than failing the whole
    // record.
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

// claimDevice() binds its values in this order too, so a new column also needs a placeholder and a
// value there.
const QString kDeviceColumns = "id, secret_proof, name, platform, last_seen, last_session_at, os";

}  // namespace

// BEGIN to COMMIT; rolled back when left without commit(). QPSQL prepares every
// statement, and PostgreSQL prepares no transaction control: that goes through the driver.
class SqlBrokerStore::Transaction {
public:
    // Transactions do not nest, so a method holding one must not call another that opens its own.
    // If beginning fails, the constructor throws and the destructor never runs, leaving nothing to
    // roll back.
    explicit Transaction(SqlBrokerStore& store) : store_(store) {
        if (store_.dialect_ == SqlDialect::sqlite) {
            // Immediate, so two writers never both read and then fail to write.
            store_._run("BEGIN IMMEDIATE");
        } else {
            // The driver cannot begin on a closed connection; in the SQLite branch _run() makes
            // this check itself.
            store_._reach();
            store_._check(store_.db_.transaction());
        }
    }
    ~Transaction() {
        if (done_) {
            return;
        }
        if (store_.dialect_ == SqlDialect::sqlite) {
            // Run directly and its result ignored, because _run() may throw and a destructor can
            // run while another exception is already on its way.
            QSqlQuery(store_.db_).exec("ROLLBACK");
        } else {
            store_.db_.rollback();
        }
    }
    void commit() {
        if (store_.dialect_ == SqlDialect::sqlite) {
            store_._run("COMMIT");
        } else {
            store_._check(store_.db_.commit());
        }
        // Set only after the commit succeeded, so a failed one is still rolled back by the
        // destructor.
        done_ = true;
    }

private:
    SqlBrokerStore& store_;
    bool done_ = false;
};

// Registers the connection without opening it; the derived class fills in the settings first. Qt
// drops an earlier connection of the same name, hence the counter.
SqlBrokerStore::SqlBrokerStore(const QString& driver, RecordLimits limits)
    : connection_(QString("lumora-broker-store-%1").arg(++opened)),
      db_(QSqlDatabase::addDatabase(driver, connection_)),
      dialect_(dialectOf(db_)),
      limits_(limits) {}

SqlBrokerStore::~SqlBrokerStore() {
    db_.close();
    // Qt expects no handle to a connection to remain when it is removed, so the member lets go of
    // it first.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

void SqlBrokerStore::_reach() {
    // A server that went away is reached again on the next call, not on the one that
    // failed: a statement is never silently run twice.
    if (!db_.isOpen() && !db_.open()) {
        throw StoreError("the database cannot be reached: " +
                         db_.lastError().text().trimmed().toStdString());
    }
}

void SqlBrokerStore::_check(bool done) {
    if (!done) {
        // Taken before _forgetIfLost(), whose closing of the connection could replace the error
        // text.
        const std::string why = db_.lastError().text().trimmed().toStdString();
        _forgetIfLost();
        throw StoreError(why);
    }
}

void SqlBrokerStore::_forgetIfLost() {
    // PostgreSQL refuses even SELECT 1 inside a transaction that has failed, so this probe catches
    // that case as well as a dead link. After an error outside a transaction, such as a broken
    // constraint, it succeeds and the connection stays.
    if (dialect_ == SqlDialect::postgresql && !QSqlQuery(db_).exec("SELECT 1")) {
        db_.close();  // lost, or in a transaction that can only roll back: start afresh
    }
}

// Values fill the question marks in order. The query comes back executed but standing before its
// first row, so callers use next() before reading a value.
QSqlQuery SqlBrokerStore::_run(const QString& sql, const QVariantList& values) {
    _reach();
    QSqlQuery q(db_);
    bool ok = q.prepare(sql);
    for (const auto& v : values) {
        q.addBindValue(v);
    }
    // A failed prepare skips exec(), so the error reported below is the one from preparing.
    ok = ok && q.exec();
    if (!ok) {
        const std::string why = q.lastError().text().trimmed().toStdString();
        q.finish();
        _forgetIfLost();
        throw StoreError(why);
    }
    return q;
}

// Without rows sum() is NULL, hence the coalesce; PostgreSQL sums BIGINT into numeric, hence the
// cast back to a 64-bit number.
std::pair<std::size_t, std::size_t> SqlBrokerStore::_kept() {
    // Read inside the writing transaction: other nodes may add records to a shared store.
    QSqlQuery q = _run("SELECT count(*), CAST(coalesce(sum(bytes), 0) AS BIGINT) FROM sessions");
    q.next();
    return {static_cast<std::size_t>(q.value(0).toLongLong()),
            static_cast<std::size_t>(q.value(1).toLongLong())};
}

std::set<std::string> SqlBrokerStore::_column(const QString& sql) {
    QSqlQuery q = _run(sql);
    std::set<std::string> out;
    while (q.next()) {
        out.insert(text(q.value(0)));
    }
    return out;
}

// The insert does nothing when the id is taken, and the select then reads whichever record stands.
// The caller learns who owns the id from the secretProof it gets back, not from an error.
DeviceRecord SqlBrokerStore::claimDevice(const DeviceRecord& c) {
    Transaction t(*this);
    _run("INSERT INTO devices (" + kDeviceColumns +
             ") VALUES (?, ?, ?, ?, ?, ?, ?)"
             " ON CONFLICT DO NOTHING",
         {text(c.id), text(c.secretProof), text(c.name), text(std::string(c.platform.name())),
          micros(c.lastSeen), c.lastSessionAt ? QVariant(micros(*c.lastSessionAt)) : QVariant(),
          orNull(c.os)});
    QSqlQuery q = _run("SELECT " + kDeviceColumns + " FROM devices WHERE id = ?", {text(c.id)});
    if (!q.next()) {
        throw StoreError("the device record vanished");
    }
    DeviceRecord kept = deviceOf(q);
    // Ends the select before COMMIT, so that no open statement holds on to its read lock
    // afterwards.
    q.finish();
    t.commit();
    return kept;
}

// Leaves the secret proof and the last session time alone; an unknown id matches no row and is no
// error.
void SqlBrokerStore::updateDevice(const DeviceRecord& r) {
    _run("UPDATE devices SET name = ?, platform = ?, os = ?, last_seen = ? WHERE id = ?",
         {text(r.name), text(std::string(r.platform.name())), orNull(r.os), micros(r.lastSeen),
          text(r.id)});
}

ConsoleRecord SqlBrokerStore::claimConsole(const ConsoleRecord& c) {
    Transaction t(*this);
    _run(
        "INSERT INTO consoles (install_id, secret_proof, last_seen) VALUES (?, ?, ?)"
        " ON CONFLICT DO NOTHING",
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

void SqlBrokerStore::touch(const std::vector<std::string>& deviceIds,
                           const std::vector<std::string>& installIds, core::WallTime when) {
    Transaction t(*this);
    const std::pair<const char*, const std::vector<std::string>*> tables[] = {
        {"UPDATE devices SET last_seen = ? WHERE id = ?", &deviceIds},
        {"UPDATE consoles SET last_seen = ? WHERE install_id = ?", &installIds}};
    for (const auto& [sql, ids] : tables) {
        // Prepared once per table and run again for each id with new values. An id without a
        // record changes nothing.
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

// A record last seen exactly at before stays. Bans and session records do not reference the
// devices table, so they outlast the device forgotten here.
std::size_t SqlBrokerStore::forgetUnseen(core::WallTime before) {
    Transaction t(*this);
    const auto devices = _run("DELETE FROM devices WHERE last_seen < ?", {micros(before)});
    const auto consoles = _run("DELETE FROM consoles WHERE last_seen < ?", {micros(before)});
    const auto gone = devices.numRowsAffected() + consoles.numRowsAffected();
    t.commit();
    return static_cast<std::size_t>(gone);
}

// A single statement is atomic by itself, so no Transaction is needed.
std::size_t SqlBrokerStore::forgetUnused(core::WallTime before) {
    const auto devices = _run(
        "DELETE FROM devices WHERE last_session_at IS NULL AND last_seen < ?"
        " AND id NOT IN (SELECT id FROM banned_devices)",
        {micros(before)});
    return static_cast<std::size_t>(devices.numRowsAffected());
}

std::optional<DeviceRecord> SqlBrokerStore::device(const std::string& id) {
    QSqlQuery q = _run("SELECT " + kDeviceColumns + " FROM devices WHERE id = ?", {text(id)});
    if (!q.next()) {
        return std::nullopt;
    }
    return deviceOf(q);
}

std::size_t SqlBrokerStore::deviceCount() {
    QSqlQuery q = _run("SELECT count(*) FROM devices");
    return q.next() ? static_cast<std::size_t>(q.value(0).toLongLong()) : 0;
}

std::vector<DeviceRecord> SqlBrokerStore::devicesOf(const std::string& accountId) {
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

// The device need not have a record, and banning it again changes nothing.
void SqlBrokerStore::banDevice(const std::string& deviceId) {
    _run("INSERT INTO banned_devices (id) VALUES (?) ON CONFLICT DO NOTHING", {text(deviceId)});
}

void SqlBrokerStore::banAddress(const std::string& address) {
    _run("INSERT INTO banned_addresses (address) VALUES (?) ON CONFLICT DO NOTHING",
         {text(address)});
}

std::set<std::string> SqlBrokerStore::bannedDevices() {
    return _column("SELECT id FROM banned_devices");
}

std::set<std::string> SqlBrokerStore::bannedAddresses() {
    return _column("SELECT address FROM banned_addresses");
}

// A session id already kept breaks the UNIQUE rule: the call throws and none of its writes remain.
void SqlBrokerStore::addSession(const SessionRecord& r,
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
    if (signedInAccount) {
        // Selecting the id from devices inserts no row when the device has been forgotten, where
        // plain values would break the foreign key and lose the session record with it.
        _run(
            "INSERT INTO account_devices (account_id, device_id)"
            " SELECT ?, id FROM devices WHERE id = ? ON CONFLICT DO NOTHING",
            {text(*signedInAccount), text(r.deviceId)});
    }
    // Counted after the insert, so the new record is included: with a limit of 10000, the 10001st
    // pushes out the oldest.
    auto [count, kept] = _kept();
    _prune(count, kept);
    t.commit();
}

// Walks from the oldest record, taking each off the totals until both limits hold, then deletes
// everything up to the last one visited. If 300 must go, the first round removes 256 and the
// second 44. A record larger than limits_.bytes on its own is removed as well, even when it has
// just been added.
void SqlBrokerStore::_prune(std::size_t& count, std::size_t& bytes) {
    while (count > limits_.count || bytes > limits_.bytes) {
        QSqlQuery q = _run("SELECT seq, bytes FROM sessions ORDER BY seq LIMIT 256");
        qint64 last = -1;
        // The limits are tested before next(), so no record is marked for deletion once the totals
        // fit.
        while ((count > limits_.count || bytes > limits_.bytes) && q.next()) {
            last = q.value(0).toLongLong();
            bytes -= std::min<std::size_t>(bytes, q.value(1).toULongLong());
            --count;
        }
        q.finish();
        // No row was left to read, so the totals are cleared; without this the outer loop would
        // never end.
        if (last < 0) {
            count = 0;
            bytes = 0;
            return;
        }
        _run("DELETE FROM sessions WHERE seq <= ?", {last});
    }
}

std::optional<SessionRecord> SqlBrokerStore::session(const std::string& sessionId) {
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

void SqlBrokerStore::saveFigures(const std::vector<FiguresUpdate>& updates) {
    if (updates.empty()) {
        return;
    }
    Transaction t(*this);
    // Two updates for the same session and side work in turn: the second measures what the first
    // wrote, so the size stays right and the later figures stand.
    for (const auto& u : updates) {
        const QString column = sideColumn(u.side, "figures");
        QSqlQuery old =
            _run("SELECT " + column + " FROM sessions WHERE id = ?", {text(u.sessionId)});
        if (!old.next()) {
            continue;  // pruned meanwhile
        }
        // Measured in UTF-8 like the dump that replaces it, since a QString counts UTF-16 units
        // instead. A column still NULL counts 0; replacing 120 bytes with 150 raises the row's
        // size by 30.
        const auto oldBytes = qint64(old.value(0).toString().toUtf8().size());
        old.finish();
        const std::string now = u.figures.dump();
        _run("UPDATE sessions SET " + column + " = ?, bytes = bytes - ? + ? WHERE id = ?",
             {text(now), oldBytes, qint64(now.size()), text(u.sessionId)});
    }
    // Longer figures can push the total over the byte limit without any new session, so pruning is
    // needed here too.
    auto [count, kept] = _kept();
    _prune(count, kept);
    t.commit();
}

bool SqlBrokerStore::saveRating(const std::string& sessionId, Side side, int stars) {
    const QString column = sideColumn(side, "rating");
    // The IS NULL test and the write are one statement, so of two ratings racing for the same side
    // only one changes a row and gets true.
    const auto q =
        _run("UPDATE sessions SET " + column + " = ? WHERE id = ? AND " + column + " IS NULL",
             {stars, text(sessionId)});
    return q.numRowsAffected() == 1;
}

}  // namespace lumora::broker::store
