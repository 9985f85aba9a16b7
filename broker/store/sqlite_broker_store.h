#pragma once
// The single-node store: one SQLite file, in WAL mode with every commit synced, its
// schema brought up to date on opening.

#include <memory>
#include <string>

#include "broker/store/sql_broker_store.h"

namespace lumora::broker::store {

class SqliteBrokerStore final : public SqlBrokerStore {
public:
    // Opens the file, creating it when it does not exist yet, and checks it. Nothing, with
    // error saying why, when it cannot be opened or written, is damaged, or was written by
    // a newer broker: the broker must then not start rather than start empty.
    static std::unique_ptr<SqliteBrokerStore> open(const std::string& path, RecordLimits limits,
                                                   std::string& error);

private:
    explicit SqliteBrokerStore(RecordLimits limits);
    bool _open(const std::string& path, std::string& error);
};

}  // namespace lumora::broker::store
