#pragma once
// The broker's records in SQL through Qt Sql, one connection, every write committed before
// its call returns. The same statements serve SQLite and PostgreSQL; only opening differs
// (SqliteBrokerStore, PostgresBrokerStore).

#include <string>
#include <utility>

#include <QSqlDatabase>
#include <QVariant>

#include "broker/store/broker_store.h"
#include "broker/store/schema_migration.h"

class QSqlQuery;

namespace lumora::broker::store {

class SqlBrokerStore : public BrokerStore {
public:
    ~SqlBrokerStore() override;
    SqlBrokerStore(const SqlBrokerStore&) = delete;
    SqlBrokerStore& operator=(const SqlBrokerStore&) = delete;

    DeviceRecord claimDevice(const DeviceRecord& candidate) override;
    void updateDevice(const DeviceRecord& record) override;
    ConsoleRecord claimConsole(const ConsoleRecord& candidate) override;
    void touch(const std::vector<std::string>& deviceIds,
               const std::vector<std::string>& installIds, core::WallTime when) override;
    std::size_t forgetUnseen(core::WallTime before) override;
    std::size_t forgetUnused(core::WallTime before) override;
    std::optional<DeviceRecord> device(const std::string& id) override;
    std::size_t deviceCount() override;
    std::vector<DeviceRecord> devicesOf(const std::string& accountId) override;
    void banDevice(const std::string& deviceId) override;
    void banAddress(const std::string& address) override;
    std::set<std::string> bannedDevices() override;
    std::set<std::string> bannedAddresses() override;
    void addSession(const SessionRecord& record,
                    const std::optional<std::string>& signedInAccount) override;
    std::optional<SessionRecord> session(const std::string& sessionId) override;
    void saveFigures(const std::vector<FiguresUpdate>& updates) override;
    bool saveRating(const std::string& sessionId, Side side, int stars) override;

protected:
    // A connection through the Qt driver named, not yet open.
    SqlBrokerStore(const QString& driver, RecordLimits limits);
    QSqlDatabase& database() { return db_; }
    // Runs one statement with its values bound in order; StoreError when it fails.
    QSqlQuery _run(const QString& sql, const QVariantList& values = {});

private:
    class Transaction;

    // Opens the connection again when it was lost; StoreError when that fails.
    void _reach();
    // StoreError with the connection's last error unless done.
    void _check(bool done);
    void _forgetIfLost();
    std::set<std::string> _column(const QString& sql);
    // How many records are kept and their bytes.
    std::pair<std::size_t, std::size_t> _kept();
    // Drops the oldest records until the kept ones fit the limits again.
    void _prune(std::size_t& count, std::size_t& bytes);

    QString connection_;
    QSqlDatabase db_;
    SqlDialect dialect_;
    RecordLimits limits_;
};

}  // namespace lumora::broker::store
