#include "broker/store/sqlite_broker_store.h"

#include <QSqlError>
#include <QSqlQuery>

namespace lumora::broker::store {

std::unique_ptr<SqliteBrokerStore> SqliteBrokerStore::open(const std::string& path,
                                                           RecordLimits limits,
                                                           std::string& error) {
    if (!QSqlDatabase::isDriverAvailable("QSQLITE")) {
        error = "Qt Sql has no SQLite driver (Debian package libqt6sql6-sqlite)";
        return nullptr;
    }
    std::unique_ptr<SqliteBrokerStore> store(new SqliteBrokerStore(limits));
    std::string why;
    if (!store->_open(path, why)) {
        error = "cannot use the database " + path + ": " + why;
        return nullptr;
    }
    return store;
}

SqliteBrokerStore::SqliteBrokerStore(RecordLimits limits) : SqlBrokerStore("QSQLITE", limits) {}

bool SqliteBrokerStore::_open(const std::string& path, std::string& error) {
    QSqlDatabase& db = database();
    db.setDatabaseName(QString::fromStdString(path));
    db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
    if (!db.open()) {
        error = db.lastError().text().toStdString();
        return false;
    }
    try {
        // Only reading until the file is known to be sound and not too new: a file this
        // broker refuses is left exactly as it was. The first statement is where a file
        // that is no database shows itself.
        QSqlQuery check = _run("PRAGMA quick_check");
        if (!check.next() || check.value(0).toString() != "ok") {
            error = "it is damaged (" + check.value(0).toString().toStdString() + ")";
            return false;
        }
        check.finish();
        const SchemaSteps& schema = brokerSchema(SqlDialect::sqlite);
        QSqlQuery version = _run("PRAGMA user_version");
        if (version.next() && version.value(0).toULongLong() > schema.size()) {
            error = "the schema is of version " + version.value(0).toString().toStdString() +
                    ", newer than this broker knows";
            return false;
        }
        version.finish();
        QSqlQuery mode = _run("PRAGMA journal_mode = WAL");
        if (!mode.next() || mode.value(0).toString() != "wal") {
            error = "it cannot keep a write-ahead log";
            return false;
        }
        mode.finish();
        _run("PRAGMA synchronous = FULL");
        _run("PRAGMA foreign_keys = ON");
        return migrateSchema(db, schema, error);
    } catch (const StoreError& e) {
        error = e.what();
        return false;
    }
}

}  // namespace lumora::broker::store
