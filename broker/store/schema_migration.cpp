#include "broker/store/schema_migration.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace lumora::broker::store {
namespace {

// Where each dialect starts the migrating transaction and keeps its version.
struct Versioning {
    std::vector<std::string> begin;
    std::string read;
    std::string writePrefix;
};

const Versioning& versioningOf(SqlDialect dialect) {
    // SQLite: immediate, so the version read below cannot change under this transaction,
    // and a file that cannot be written fails here rather than at the first record.
    static const Versioning sqlite{
        {"BEGIN IMMEDIATE"}, "PRAGMA user_version", "PRAGMA user_version = "};
    // PostgreSQL: the lock serialises nodes that start at once; it ends with the
    // transaction.
    static const Versioning postgresql{
        {"BEGIN", "SELECT pg_advisory_xact_lock(7417001)",
         "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
         "INSERT INTO schema_version SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)"},
        "SELECT version FROM schema_version",
        "UPDATE schema_version SET version = "};
    return dialect == SqlDialect::sqlite ? sqlite : postgresql;
}

SchemaSteps inDialect(SqlDialect dialect) {
    // The dialects differ only in how they say a 64-bit number and a growing sequence.
    const bool lite = dialect == SqlDialect::sqlite;
    const std::string big = lite ? "INTEGER" : "BIGINT";
    const std::string seq = lite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                                 : "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
    // NOLINTBEGIN(bugprone-suspicious-missing-comma): long statements span lines
    return {
        {
            // Secrets are kept as proofs only; see SecretProof.
            "CREATE TABLE devices (id TEXT PRIMARY KEY, secret_proof TEXT NOT NULL,"
            " name TEXT NOT NULL, platform TEXT NOT NULL, last_seen " +
                big + " NOT NULL, last_session_at " + big + ")",
            "CREATE INDEX devices_last_seen ON devices (last_seen)",
            "CREATE TABLE consoles (install_id TEXT PRIMARY KEY, secret_proof TEXT NOT NULL,"
            " last_seen " +
                big + " NOT NULL)",
            "CREATE INDEX consoles_last_seen ON consoles (last_seen)",
            "CREATE TABLE account_devices (account_id TEXT NOT NULL,"
            " device_id TEXT NOT NULL REFERENCES devices (id) ON DELETE CASCADE,"
            " PRIMARY KEY (account_id, device_id))",
            "CREATE INDEX account_devices_device ON account_devices (device_id)",
            "CREATE TABLE banned_devices (id TEXT PRIMARY KEY)",
            "CREATE TABLE banned_addresses (address TEXT PRIMARY KEY)",
            // seq keeps the order records came in, so the oldest go first.
            "CREATE TABLE sessions (seq " + seq +
                ", id TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL, console_key TEXT NOT NULL,"
                " started_at " +
                big +
                " NOT NULL, device_figures TEXT, support_figures TEXT,"
                " device_rating INTEGER, support_rating INTEGER, bytes " +
                big + " NOT NULL)",
        },
        {
            "ALTER TABLE devices ADD COLUMN os TEXT",
        },
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
}

}  // namespace

SqlDialect dialectOf(const QSqlDatabase& db) {
    return db.driverName() == "QPSQL" ? SqlDialect::postgresql : SqlDialect::sqlite;
}

const SchemaSteps& brokerSchema(SqlDialect dialect) {
    static const SchemaSteps sqlite = inDialect(SqlDialect::sqlite);
    static const SchemaSteps postgresql = inDialect(SqlDialect::postgresql);
    return dialect == SqlDialect::sqlite ? sqlite : postgresql;
}

bool migrateSchema(QSqlDatabase& db, const SchemaSteps& steps, std::string& error) {
    const Versioning& versioning = versioningOf(dialectOf(db));
    QSqlQuery q(db);
    auto run = [&](const std::string& sql) {
        if (q.exec(QString::fromStdString(sql))) {
            return true;
        }
        error = q.lastError().text().toStdString() + " (in: " + sql.substr(0, 60) + ")";
        return false;
    };
    if (!run(versioning.begin.front())) {
        return false;
    }
    auto fail = [&] {
        q.exec("ROLLBACK");
        return false;
    };
    for (std::size_t i = 1; i < versioning.begin.size(); ++i) {
        if (!run(versioning.begin[i])) {
            return fail();
        }
    }
    if (!run(versioning.read) || !q.next()) {
        return fail();
    }
    const auto version = q.value(0).toLongLong();
    const auto known = static_cast<long long>(steps.size());
    if (version > known) {
        error = "the schema is of version " + std::to_string(version) +
                ", newer than this broker knows (" + std::to_string(known) + ")";
        return fail();
    }
    for (auto v = version; v < known; ++v) {
        for (const auto& sql : steps[static_cast<std::size_t>(v)]) {
            if (!run(sql)) {
                return fail();
            }
        }
    }
    if ((version < known && !run(versioning.writePrefix + std::to_string(known))) ||
        !run("COMMIT")) {
        return fail();
    }
    return true;
}

}  // namespace lumora::broker::store
