#pragma once
// The store that several broker nodes share: one PostgreSQL database through Qt's QPSQL
// driver, its schema brought up to date on opening. Each call waits for the server, at most
// the statement time-out given in the address (five seconds unless it says otherwise).

#include <memory>
#include <string>

#include "broker/store/sql_broker_store.h"

namespace lumora::broker::store {

class PostgresBrokerStore final : public SqlBrokerStore {
public:
    // True for a "postgresql://" or "postgres://" address.
    static bool names(const std::string& database);
    // Connects to postgresql://[user[:password]@][host][:port]/dbname[?key=value&...]
    // (keys as libpq reads them, e.g. host=/run/postgresql for a socket folder) and brings
    // the schema up to date. Nothing, with error saying why (never the password), when the
    // server cannot be reached or its schema is newer than this broker's.
    static std::unique_ptr<PostgresBrokerStore> open(const std::string& url, RecordLimits limits,
                                                     std::string& error);

private:
    explicit PostgresBrokerStore(RecordLimits limits);
    bool _open(const std::string& url, std::string& error);
};

}  // namespace lumora::broker::store
