// The SQLite store on real files: what it keeps across reopening, the limits on session
// records, forgetting ids not seen, the schema's steps, and files it must refuse.
#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QVariant>

#include "broker/store/schema_migration.h"
#include "broker/store/sqlite_broker_store.h"

namespace lumora::broker::store {
namespace {

using namespace std::chrono_literals;
using protocol::Json;

const core::WallTime kT0 = core::WallTime(std::chrono::seconds(1740821400)) + 123456us;

class StoreFile : public ::testing::Test {
protected:
    std::unique_ptr<SqliteBrokerStore> open(RecordLimits limits = {}) {
        std::string error;
        auto store = SqliteBrokerStore::open(path(), limits, error);
        EXPECT_TRUE(store) << error;
        return store;
    }
    std::string path() const { return (dir.path() + "/broker.db").toStdString(); }
    static SessionRecord record(const std::string& id) {
        return {id, "dev", "install:c", kT0, {}, {}};
    }

    QTemporaryDir dir;
};

TEST_F(StoreFile, KeepsBindingsBansRecordsAndRatingsAcrossReopening) {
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

    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
    db.setDatabaseName(QString::fromStdString(path()));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
    EXPECT_EQ(q.value(0).toString(), "wal");
    ASSERT_TRUE(q.exec("PRAGMA user_version") && q.next());
    EXPECT_EQ(q.value(0).toInt(), static_cast<int>(brokerSchema().size()));
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("peek");
}

TEST_F(StoreFile, SessionRecordsStayWithinTheirCountAndBytesOldestFirst) {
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

TEST_F(StoreFile, ForgetsDevicesAndConsolesNotSeenSince) {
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

TEST_F(StoreFile, RefusesFilesItCannotUseAndLeavesThemAlone) {
    {
        auto store = open();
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

TEST_F(StoreFile, SchemaStepsRunOnceAndAFailedStepChangesNothing) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "steps");
    db.setDatabaseName(dir.path() + "/steps.db");
    ASSERT_TRUE(db.open());
    const SchemaSteps v1 = {{"CREATE TABLE t (a TEXT)", "INSERT INTO t VALUES ('kept')"}};
    SchemaSteps v2 = v1;
    v2.push_back({"ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 7"});
    SchemaSteps broken = v2;
    broken.push_back({"CREATE TABLE u (x)", "THIS IS NOT SQL"});
    auto rows = [&] {
        QSqlQuery q(db);
        std::string out;
        q.exec("SELECT * FROM t");
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i) {
                out += q.value(i).toString().toStdString() + ";";
            }
        }
        q.exec("PRAGMA user_version");
        q.next();
        return out + " v" + q.value(0).toString().toStdString();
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
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("steps");
}

TEST_F(StoreFile, AFileOfTheFirstSchemaKeepsItsDevicesAndLearnsTheirSystem) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "first");
        db.setDatabaseName(QString::fromStdString(path()));
        ASSERT_TRUE(db.open());
        std::string error;
        const SchemaSteps first(brokerSchema().begin(), brokerSchema().begin() + 1);
        ASSERT_TRUE(migrateSchema(db, first, error)) << error;
        ASSERT_TRUE(QSqlQuery(db).exec(
            "INSERT INTO devices VALUES ('dev', 'proof-1', 'ПК', 'windows', 0, NULL)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("first");
    auto store = open();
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
