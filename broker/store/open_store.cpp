/*
 * Chooses by prefix alone: a setting that names() does not recognise goes to the SQLite store,
 * which then opens it or reports why not.
 */
#include "broker/store/open_store.h"

#include "broker/store/postgres_broker_store.h"
#include "broker/store/sqlite_broker_store.h"

namespace lumora::broker::store {

std::unique_ptr<BrokerStore> openStore(const std::string& database, RecordLimits limits,
                                       std::string& error) {
    if (PostgresBrokerStore::names(database)) {
        return PostgresBrokerStore::open(database, limits, error);
    }
    return SqliteBrokerStore::open(database, limits, error);
}

}  // namespace lumora::broker::store
