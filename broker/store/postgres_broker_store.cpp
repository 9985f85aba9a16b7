/*
 * Turns a PostgreSQL address into the settings of a QPSQL connection, opens it and migrates the
 * schema. open() is the way in: it checks the driver and the address first, and hands out a store
 * only once _open() has connected and migrated. On failure the half-made store is destroyed and
 * the caller gets null and a reason.
 */
#include "broker/store/postgres_broker_store.h"

#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

namespace lumora::broker::store {
namespace {

// A libpq connection value, quoted so no value can add a key of its own.
QString quoted(QString value) {
    // Backslashes are doubled first; done second, that step would also double the ones put before
    // quotes. The value it's becomes 'it\'s'.
    value.replace("\\", "\\\\").replace("'", "\\'");
    return "'" + value + "'";
}

}  // namespace

bool PostgresBrokerStore::names(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<PostgresBrokerStore> PostgresBrokerStore::open(const std::string& url,
                                                               RecordLimits limits,
                                                               std::string& error) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const std::string shown = parsed.toString(QUrl::RemovePassword).toStdString();
    if (!QSqlDatabase::isDriverAvailable("QPSQL")) {
        error = "Qt Sql has no PostgreSQL driver (Debian package libqt6sql6-psql)";
        return nullptr;
    }
    std::unique_ptr<PostgresBrokerStore> store(new PostgresBrokerStore(limits));
    std::string why;
    if (!parsed.isValid() || !store->_open(url, why)) {
        error = "cannot use the database " + shown + ": " +
                (parsed.isValid() ? why : "the address is not one");
        return nullptr;
    }
    return store;
}

PostgresBrokerStore::PostgresBrokerStore(RecordLimits limits) : SqlBrokerStore("QPSQL", limits) {}

bool PostgresBrokerStore::_open(const std::string& url, std::string& error) {
    const QUrl u(QString::fromStdString(url));
    QSqlDatabase& db = database();
    db.setHostName(u.host());
    if (u.port() > 0) {
        db.setPort(u.port());
    }
    db.setUserName(u.userName());
    db.setPassword(u.password());
    // The path keeps its leading slash, so "/lumora" gives the database name "lumora".
    db.setDatabaseName(u.path().mid(1));
    // A server that does not answer must not hold the broker's logic for long.
    QStringList options{"connect_timeout=5", "options='-c statement_timeout=5000'"};
    // These follow the defaults because libpq keeps the last value of a repeated key:
    // connect_timeout=2 in the address replaces the 5, and an options key replaces that whole
    // text, statement_timeout included.
    for (const auto& [key, value] : QUrlQuery(u).queryItems(QUrl::FullyDecoded)) {
        options << key + "=" + quoted(value);
    }
    db.setConnectOptions(options.join(';'));
    if (!db.open()) {
        error = db.lastError().text().trimmed().toStdString();
        return false;
    }
    return migrateSchema(db, brokerSchema(SqlDialect::postgresql), error);
}

}  // namespace lumora::broker::store
