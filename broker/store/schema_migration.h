#pragma once
// The database schema in steps: step n takes a database from version n to n + 1. SQLite
// keeps the version in its user_version, PostgreSQL in a one-row table. Opening a database
// runs the steps it lacks, all in one transaction, so a failed step leaves it as it was;
// on PostgreSQL that transaction also holds a lock, so nodes starting together take turns.

#include <string>
#include <vector>

#include <QSqlDatabase>

namespace lumora::broker::store {

// Each step: SQL statements run in order.
using SchemaSteps = std::vector<std::vector<std::string>>;

enum class SqlDialect { sqlite, postgresql };

// What a connection speaks, from its Qt driver.
SqlDialect dialectOf(const QSqlDatabase& db);

// The broker's schema, in the words of that dialect.
const SchemaSteps& brokerSchema(SqlDialect dialect);

// Brings db to steps.size(). False with error when a step fails or when the database is of
// a newer version than the steps know.
bool migrateSchema(QSqlDatabase& db, const SchemaSteps& steps, std::string& error);

}  // namespace lumora::broker::store
