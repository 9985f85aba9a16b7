#pragma once
// The database schema in steps: step n takes a database from version n to n + 1, and the
// version lives in SQLite's user_version. Opening a file runs the steps it lacks, all in
// one transaction, so a failed step leaves the file as it was.

#include <string>
#include <vector>

#include <QSqlDatabase>

namespace lumora::broker::store {

// Each step: SQL statements run in order.
using SchemaSteps = std::vector<std::vector<std::string>>;

// The broker's schema.
const SchemaSteps& brokerSchema();

// Brings db to steps.size(). False with error when a step fails or when the file is of a
// newer version than the steps know.
bool migrateSchema(QSqlDatabase& db, const SchemaSteps& steps, std::string& error);

}  // namespace lumora::broker::store
