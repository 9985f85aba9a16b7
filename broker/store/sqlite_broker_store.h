#pragma once
// The single-node store: one SQLite file through Qt Sql, in WAL mode with every commit
// synced, its schema brought up to date on opening.

#include <memory>
#include <string>

#include <QSqlDatabase>
#include <QVariant>

#include "broker/store/broker_store.h"

class QSqlQuery;

namespace lumora::broker::store {

class SqliteBrokerStore final : public BrokerStore {
public:
    // Opens the file, creating it when it does not exist yet, and checks it. Nothing, with
    // error saying why, when it cannot be opened or written, is damaged, or was written by
    // a newer broker: the broker must then not start rather than start empty.
    static std::unique_ptr<SqliteBrokerStore> open(const std::string& path, RecordLimits limits,
                                                   std::string& error);
    ~SqliteBrokerStore() override;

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

private:
    class Transaction;

    SqliteBrokerStore(QString connection, RecordLimits limits);
    bool _open(const std::string& path, std::string& error);
    // Runs one statement with its values bound in order; StoreError when it fails.
    QSqlQuery _run(const QString& sql, const QVariantList& values = {});
    std::set<std::string> _column(const QString& sql);
    // Drops the oldest records until the kept ones fit the limits again.
    void _prune(std::size_t& count, std::size_t& bytes);

    QString connection_;
    QSqlDatabase db_;
    RecordLimits limits_;
    std::size_t keptCount_ = 0;
    std::size_t keptBytes_ = 0;
};

}  // namespace lumora::broker::store
