// labels: broker-cluster
// Both stores, SQLite on real files and PostgreSQL on the run's real server: what they keep
// across reopening, the limits on session records, forgetting ids not seen, the schema's
// steps, and what each must refuse.
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include "broker/store/postgres_broker_store.h"
#include "broker/store/schema_migration.h"
#include "broker/store/sqlite_broker_store.h"
#include "tests/broker/cluster_servers.h"

namespace lumora::broker::store {
namespace {

using namespace std::chrono_literals;
using protocol::Json;
using test::ClusterServers;

// The odd microseconds are there on purpose: a store that rounded times to seconds or milliseconds
// would fail the comparisons after reopening.
const core::WallTime kT0 = core::WallTime(std::chrono::seconds(1740821400)) + 123456us;

// A connection of the test's own beside the store's, to look at or change the database.
class Peek {
public:
    Peek(SqlDialect dialect, const std::string& database) {
        db_ =
            QSqlDatabase::addDatabase(dialect == SqlDialect::sqlite ? "QSQLITE" : "QPSQL", "peek");
        if (dialect == SqlDialect::sqlite) {
            db_.setDatabaseName(QString::fromStdString(database));
        } else {
            // postgresql:///NAME?host=DIR&user=lumora, as ClusterServers makes them
            const QUrl url(QString::fromStdString(database));
            db_.setDatabaseName(url.path().mid(1));
            db_.setConnectOptions(url.query().replace('&', ';'));
        }
        EXPECT_TRUE(db_.open()) << db_.lastError().text().toStdString();
    }
    ~Peek() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase("peek");
    }
    QSqlDatabase& db() { return db_; }
    // The schema's version as the dialect keeps it.
    int version() {
        QSqlQuery q(db_);
        const bool lite = dialectOf(db_) == SqlDialect::sqlite;
        if (!q.exec(lite ? "PRAGMA user_version" : "SELECT version FROM schema_version") ||
            !q.next()) {
            return -1;
        }
        return q.value(0).toInt();
    }

private:
    QSqlDatabase db_;
};

class StoreTest : public ::testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override {
        database = GetParam() == SqlDialect::sqlite ? (dir.path() + "/broker.db").toStdString()
                                                    : ClusterServers::shared().newDatabase();
    }
    std::unique_ptr<SqlBrokerStore> open(RecordLimits limits = {}) {
        std::string error;
        std::unique_ptr<SqlBrokerStore> store;
        if (GetParam() == SqlDialect::sqlite) {
            store = SqliteBrokerStore::open(database, limits, error);
        } else {
            store = PostgresBrokerStore::open(database, limits, error);
        }
        EXPECT_TRUE(store) << error;
        return store;
    }
    static SessionRecord record(const std::string& id) {
        return {id, "dev", "install:c", kT0, {}, {}};
    }

    QTemporaryDir dir;
    std::string database;
};

INSTANTIATE_TEST_SUITE_P(Dialects, StoreTest,
                         ::testing::Values(SqlDialect::sqlite, SqlDialect::postgresql),
                         [](const ::testing::TestParamInfo<SqlDialect>& p) {
                             return p.param == SqlDialect::sqlite ? "sqlite" : "postgresql";
                         });

TEST_P(StoreTest, KeepsBindingsBansRecordsAndRatingsAcrossReopening) {
    const DeviceRecord device{"dev", "proof-1",    "ПК",   protocol::DevicePlatform::windows,
                              kT0,   std::nullopt, "linux"};
    const Json figures = {{"sessionId", "s1"}, {"rttMs", 40}, {"path", "relay"}};
    {
        auto store = open();
        EXPECT_EQ(store->claimDevice(device), device);
        // The first claim owns the id: a later one gets the first one's record back.
        DeviceRecord squatter = device;
        squatter.secretProof = "proof-2";
        EXPECT_EQ(store->claimDevice(squatter), device);
        EXPECT_EQ(store->claimConsole({"c", "proof-c", kT0}).secretProof, "proof-c");
        EXPECT_EQ(store->claimConsole({"c", "other", kT0}).secretProof, "proof-c");
        store->banDevice("bad");
        store->banAddress("2001:db8::/64");
        store->addSession(record("s1"), std::string("tarvo:ivan"));
        store->addSession(record("s2"), std::nullopt);
        store->saveFigures({{"s1", Side::device, figures}, {"gone", Side::device, figures}});
        EXPECT_TRUE(store->saveRating("s1", Side::support, 5));
        EXPECT_FALSE(store->saveRating("s1", Side::support, 4));
        EXPECT_FALSE(store->saveRating("nope", Side::device, 4));
    }
    auto store = open();
    DeviceRecord withSession = device;
    withSession.lastSessionAt = kT0;
    EXPECT_EQ(store->claimDevice({"dev", "proof-3", "x", protocol::DevicePlatform::android,
                                  kT0 + 1h, std::nullopt}),
              withSession);
    EXPECT_EQ(store->devicesOf("tarvo:ivan"), std::vector{withSession});
    EXPECT_TRUE(store->devicesOf("tarvo:other").empty());
    EXPECT_EQ(store->bannedDevices(), std::set<std::string>{"bad"});
    EXPECT_EQ(store->bannedAddresses(), std::set<std::string>{"2001:db8::/64"});
    const auto s1 = store->session("s1");
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->figures.device, figures);
    EXPECT_FALSE(s1->figures.support);
    EXPECT_EQ(s1->ratings, (SessionRatings{std::nullopt, 5}));
    EXPECT_EQ(s1->consoleKey, "install:c");
    EXPECT_TRUE(store->session("s2"));
    EXPECT_FALSE(store->session("gone"));

    Peek peek(GetParam(), database);
    EXPECT_EQ(peek.version(), static_cast<int>(brokerSchema(GetParam()).size()));
    if (GetParam() == SqlDialect::sqlite) {
        QSqlQuery q(peek.db());
        ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
        EXPECT_EQ(q.value(0).toString(), "wal");
    }
}

TEST_P(StoreTest, SessionRecordsStayWithinTheirCountAndBytesOldestFirst) {
    {
        auto store = open({3, 1 << 20});
        for (const char* id : {"a", "b", "c", "d"}) {
            store->addSession(record(id), std::nullopt);
        }
        EXPECT_FALSE(store->session("a"));
        EXPECT_TRUE(store->session("b") && store->session("d"));
    }
    // Reopened, it still knows how many it keeps.
    auto store = open({3, 1 << 20});
    store->addSession(record("e"), std::nullopt);
    EXPECT_FALSE(store->session("b"));
    EXPECT_TRUE(store->session("c"));

    // Large figures push the oldest out by bytes; the record that grew stays.
    auto small = open({100, 2000});
    const Json big = {{"path", std::string(900, 'x')}};
    small->saveFigures({{"c", Side::device, big}});
    EXPECT_TRUE(small->session("c") && small->session("d") && small->session("e"));
    small->saveFigures({{"e", Side::device, big}, {"e", Side::support, big}});
    EXPECT_FALSE(small->session("c"));
    EXPECT_TRUE(small->session("d"));
    ASSERT_TRUE(small->session("e"));
    EXPECT_EQ(small->session("e")->figures.support, big);
}

TEST_P(StoreTest, ForgetsDevicesAndConsolesNotSeenSince) {
    auto store = open();
    for (const char* id : {"old", "online"}) {
        store->claimDevice({id, "p", "n", protocol::DevicePlatform::windows, kT0, std::nullopt});
    }
    store->claimConsole({"c-old", "p", kT0});
    store->claimConsole({"c-online", "p", kT0});
    store->addSession({"s", "old", "k", kT0, {}, {}}, std::string("tarvo:ivan"));
    store->touch({"online"}, {"c-online"}, kT0 + 48h);
    EXPECT_EQ(store->forgetUnseen(kT0 + 24h), 2u);
    EXPECT_TRUE(store->devicesOf("tarvo:ivan").empty());
    // A forgotten id is free again; a kept one is not.
    EXPECT_EQ(store
                  ->claimDevice({"old", "new", "n", protocol::DevicePlatform::windows, kT0 + 48h,
                                 std::nullopt})
                  .secretProof,
              "new");
    EXPECT_EQ(store->claimConsole({"c-online", "new", kT0}).secretProof, "p");
    EXPECT_EQ(store->claimConsole({"c-old", "new", kT0}).secretProof, "new");
    EXPECT_TRUE(store->session("s"));  // records go by their own limits
}

TEST_P(StoreTest, SchemaStepsRunOnceAndAFailedStepChangesNothing) {
    Peek peek(GetParam(), database);
    QSqlDatabase& db = peek.db();
    const SchemaSteps v1 = {{"CREATE TABLE t (a TEXT)", "INSERT INTO t VALUES ('kept')"}};
    SchemaSteps v2 = v1;
    v2.push_back({"ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 7"});
    SchemaSteps broken = v2;
    broken.push_back({"CREATE TABLE u (x TEXT)", "THIS IS NOT SQL"});
    auto rows = [&] {
        QSqlQuery q(db);
        std::string out;
        q.exec("SELECT * FROM t");
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i) {
                out += q.value(i).toString().toStdString() + ";";
            }
        }
        return out + " v" + std::to_string(peek.version());
    };
    std::string error;
    ASSERT_TRUE(migrateSchema(db, v1, error)) << error;
    EXPECT_EQ(rows(), "kept; v1");
    ASSERT_TRUE(migrateSchema(db, v2, error)) << error;
    EXPECT_EQ(rows(), "kept;7; v2");
    ASSERT_TRUE(migrateSchema(db, v2, error)) << error;  // nothing left to do
    EXPECT_EQ(rows(), "kept;7; v2");
    EXPECT_FALSE(migrateSchema(db, broken, error));
    EXPECT_NE(error.find("THIS IS NOT SQL"), std::string::npos) << error;
    EXPECT_EQ(rows(), "kept;7; v2");
    EXPECT_FALSE(QSqlQuery(db).exec("SELECT * FROM u"));
    EXPECT_FALSE(migrateSchema(db, v1, error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST(SqliteStore, RefusesFilesItCannotUseAndLeavesThemAlone) {
    QTemporaryDir dir;
    auto path = [&] { return (dir.path() + "/broker.db").toStdString(); };
    auto record = [](const std::string& id) {
        return SessionRecord{id, "dev", "install:c", kT0, {}, {}};
    };
    {
        std::string error;
        auto store = SqliteBrokerStore::open(path(), {}, error);
        ASSERT_TRUE(store) << error;
        for (int i = 0; i < 200; ++i) {
            store->addSession(record("session-" + std::to_string(i)), std::nullopt);
        }
    }
    QFile damaged(QString::fromStdString(path()));
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite) && damaged.size() > qint64{3} * 4096);
    damaged.seek(qint64{2} * 4096);
    damaged.write(QByteArray(4096, '\x5a'));  // one whole page of the records' tree
    damaged.close();

    const std::string garbage = (dir.path() + "/garbage.db").toStdString();
    QFile g(QString::fromStdString(garbage));
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(QByteArray("not a database, and much longer than a header would be").repeated(100));
    g.close();

    const std::string newer = (dir.path() + "/newer.db").toStdString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(QString::fromStdString(newer));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("PRAGMA user_version = 99");
        db.close();
    }
    QSqlDatabase::removeDatabase("newer");

    const std::pair<std::string, std::string> cases[] = {
        {dir.path().toStdString() + "/no/such/dir/broker.db", "cannot use the database"},
        {garbage, "not a database"},
        {path(), "damaged"},
        {newer, "newer than this broker knows"},
    };
    for (const auto& [file, why] : cases) {
        QFile before(QString::fromStdString(file));
        const QByteArray bytes = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
        before.close();
        std::string error;
        EXPECT_FALSE(SqliteBrokerStore::open(file, {}, error)) << file;
        EXPECT_NE(error.find(file), std::string::npos) << error;
        EXPECT_NE(error.find(why), std::string::npos) << error;
        QFile after(QString::fromStdString(file));
        EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), bytes) << file;
    }
}

TEST(PostgresStore, RefusesServersItCannotUseAndSaysWhyWithoutThePassword) {
    const std::string newer = ClusterServers::shared().newDatabase();
    {
        Peek peek(SqlDialect::postgresql, newer);
        QSqlQuery q(peek.db());
        ASSERT_TRUE(q.exec("CREATE TABLE schema_version (version INTEGER NOT NULL)"));
        ASSERT_TRUE(q.exec("INSERT INTO schema_version VALUES (99)"));
    }
    const std::pair<std::string, std::string> cases[] = {
        {"postgresql://lumora:hunter2@127.0.0.1:1/lumora",
         "cannot use the database postgresql://lumora@127.0.0.1:1/lumora: "},
        {newer, "newer than this broker knows"},
        {"postgresql://a b/c", "the address is not one"},
    };
    for (const auto& [url, why] : cases) {
        std::string error;
        EXPECT_FALSE(PostgresBrokerStore::open(url, {}, error)) << url;
        EXPECT_NE(error.find(why), std::string::npos) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
    }
    Peek peek(SqlDialect::postgresql, newer);
    EXPECT_EQ(peek.version(), 99);
}

TEST(PostgresStore, AStoppedServerFailsEachCallUntilItIsBackAndLosesNothingKept) {
    ClusterServers servers;  // its own, so stopping it disturbs no other test
    std::string error;
    auto store = PostgresBrokerStore::open(servers.newDatabase(), {}, error);
    ASSERT_TRUE(store) << error;
    const DeviceRecord device{"dev", "p",         "n", protocol::DevicePlatform::windows,
                              kT0,   std::nullopt};
    store->claimDevice(device);
    store->addSession({"kept", "dev", "k", kT0, {}, {}}, std::nullopt);

    servers.stopPostgres();
    EXPECT_THROW(store->addSession({"lost", "dev", "k", kT0, {}, {}}, std::nullopt), StoreError);
    EXPECT_THROW(store->saveRating("kept", Side::device, 5), StoreError);
    EXPECT_THROW(store->session("kept"), StoreError);

    servers.startPostgres();
    ASSERT_TRUE(store->session("kept"));
    EXPECT_FALSE(store->session("lost"));
    EXPECT_TRUE(store->saveRating("kept", Side::device, 5));
    EXPECT_EQ(store
                  ->claimDevice(
                      {"dev", "other", "x", protocol::DevicePlatform::windows, kT0, std::nullopt})
                  .secretProof,
              "p");
}

TEST(SqliteStore, AFileOfTheFirstSchemaKeepsItsDevicesAndLearnsTheirSystem) {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/broker.db").toStdString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "first");
        db.setDatabaseName(QString::fromStdString(path));
        ASSERT_TRUE(db.open());
        std::string error;
        const SchemaSteps& all = brokerSchema(SqlDialect::sqlite);
        const SchemaSteps first(all.begin(), all.begin() + 1);
        ASSERT_TRUE(migrateSchema(db, first, error)) << error;
        ASSERT_TRUE(QSqlQuery(db).exec(
            "INSERT INTO devices VALUES ('dev', 'proof-1', 'ПК', 'windows', 0, NULL)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("first");
    std::string error;
    auto store = SqliteBrokerStore::open(path, {}, error);
    ASSERT_TRUE(store) << error;
    DeviceRecord kept = store->claimDevice(
        {"dev", "proof-2", "x", protocol::DevicePlatform::windows, kT0, std::nullopt, "linux"});
    EXPECT_EQ(kept.secretProof, "proof-1") << "the device's owner is kept";
    EXPECT_EQ(kept.os, std::nullopt);
    kept.os = "linux";
    store->updateDevice(kept);
    EXPECT_EQ(store->claimDevice(kept).os, "linux");
}

}  // namespace
}  // namespace lumora::broker::store
