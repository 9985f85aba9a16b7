#pragma once
// The store a broker's "database" setting names: a PostgreSQL address, else a SQLite file.

#include <memory>
#include <string>

#include "broker/store/broker_store.h"

namespace lumora::broker::store {

// Nothing, with error saying why, when it cannot be used.
std::unique_ptr<BrokerStore> openStore(const std::string& database, RecordLimits limits,
                                       std::string& error);

}  // namespace lumora::broker::store
