#include "broker/store/schema_migration.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace lumora::broker::store {

const SchemaSteps& brokerSchema() {
    static const SchemaSteps steps = {
        {
            // Secrets are kept as proofs only; see SecretProof.
            // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): long statements span lines
            "CREATE TABLE devices (id TEXT PRIMARY KEY, secret_proof TEXT NOT NULL,"
            " name TEXT NOT NULL, platform TEXT NOT NULL, last_seen INTEGER NOT NULL,"
            " last_session_at INTEGER)",
            "CREATE INDEX devices_last_seen ON devices (last_seen)",
            "CREATE TABLE consoles (install_id TEXT PRIMARY KEY, secret_proof TEXT NOT NULL,"
            " last_seen INTEGER NOT NULL)",
            "CREATE INDEX consoles_last_seen ON consoles (last_seen)",
            "CREATE TABLE account_devices (account_id TEXT NOT NULL,"
            " device_id TEXT NOT NULL REFERENCES devices (id) ON DELETE CASCADE,"
            " PRIMARY KEY (account_id, device_id))",
            "CREATE INDEX account_devices_device ON account_devices (device_id)",
            "CREATE TABLE banned_devices (id TEXT PRIMARY KEY)",
            "CREATE TABLE banned_addresses (address TEXT PRIMARY KEY)",
            // seq keeps the order records came in, so the oldest go first.
            "CREATE TABLE sessions (seq INTEGER PRIMARY KEY AUTOINCREMENT,"
            " id TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL, console_key TEXT NOT NULL,"
            " started_at INTEGER NOT NULL, device_figures TEXT, support_figures TEXT,"
            " device_rating INTEGER, support_rating INTEGER, bytes INTEGER NOT NULL)",
        },
        {
            "ALTER TABLE devices ADD COLUMN os TEXT",
        },
    };
    return steps;
}

bool migrateSchema(QSqlDatabase& db, const SchemaSteps& steps, std::string& error) {
    QSqlQuery q(db);
    auto run = [&](const std::string& sql) {
        if (q.exec(QString::fromStdString(sql))) {
            return true;
        }
        error = q.lastError().text().toStdString() + " (in: " + sql.substr(0, 60) + ")";
        return false;
    };
    // Immediate: the version read below cannot change under this transaction, and a file
    // that cannot be written fails here rather than at the first record.
    if (!run("BEGIN IMMEDIATE")) {
        return false;
    }
    auto fail = [&] {
        q.exec("ROLLBACK");
        return false;
    };
    if (!run("PRAGMA user_version") || !q.next()) {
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
    if ((version < known && !run("PRAGMA user_version = " + std::to_string(known))) ||
        !run("COMMIT")) {
        return fail();
    }
    return true;
}

}  // namespace lumora::broker::store
