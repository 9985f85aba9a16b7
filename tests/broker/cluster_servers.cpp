/*
 * Runs the PostgreSQL and Redis servers for tests by calling an external script with a command and
 * a folder. The folder ties everything together: the script receives it, and both servers'
 * addresses are built from socket paths inside it. An object that owns its folder starts the
 * servers when built and stops them when destroyed; the shared one does neither. Failures are
 * recorded as non-fatal expectations, so a caller carries on and still gets an address or some
 * output.
 */
#include "tests/broker/cluster_servers.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <unistd.h>
#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

namespace lumora::broker::test {
namespace {

std::string freshTemporaryDir() {
    QTemporaryDir dir(QDir::tempPath() + "/lumora-cluster-XXXXXX");
    dir.setAutoRemove(false);  // the script removes it when it stops the servers
    return dir.path().toStdString();
}

}  // namespace

ClusterServers& ClusterServers::shared() {
    static ClusterServers servers(LUMORA_CLUSTER_SERVERS_DIR, false);
    return servers;
}

// The delegated constructor has finished by the time the body runs, so dir_ is already set when
// the script needs it.
ClusterServers::ClusterServers() : ClusterServers(freshTemporaryDir(), true) {
    _script("start");
}

ClusterServers::ClusterServers(std::string dir, bool owned) : dir_(std::move(dir)), owned_(owned) {}

ClusterServers::~ClusterServers() {
    if (owned_) {
        _script("stop");
    }
}

void ClusterServers::_script(const char* command) {
    const int code =
        QProcess::execute(LUMORA_CLUSTER_SCRIPT, {command, QString::fromStdString(dir_)});
    EXPECT_EQ(code, 0) << "cluster-servers " << command << " " << dir_;
}

std::string ClusterServers::newDatabase() {
    static std::atomic<int> made{0};
    // The process id separates test processes that share one server, the counter separates calls
    // within a process: t4711_1, then t4711_2. Lower-case letters, digits and underscores need no
    // quoting in the SQL below.
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    const QString connection = QString::fromStdString("create-" + name);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", connection);
        db.setConnectOptions(QString::fromStdString("host=" + dir_ + "/pg;user=lumora"));
        // CREATE DATABASE has to be sent from a database that already exists.
        db.setDatabaseName("postgres");
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(QString::fromStdString("CREATE DATABASE " + name)))
            << q.lastError().text().toStdString();
    }
    // Qt wants no QSqlDatabase or QSqlQuery left on a connection when it is removed, hence the
    // inner scope that ends just before.
    QSqlDatabase::removeDatabase(connection);
    return "postgresql:///" + name + "?host=" + dir_ + "/pg&user=lumora";
}

std::string ClusterServers::redisUrl() const {
    return "unix://" + dir_ + "/redis.sock";
}

std::string ClusterServers::redis(const std::vector<std::string>& arguments) const {
    QStringList args{"-s", QString::fromStdString(dir_ + "/redis.sock")};
    for (const auto& a : arguments) {
        args << QString::fromStdString(a);
    }
    QProcess cli;
    cli.start("redis-cli", args);
    EXPECT_TRUE(cli.waitForFinished(10000));
    return cli.readAllStandardOutput().trimmed().toStdString();
}

void ClusterServers::stopPostgres() {
    _script("pg-stop");
}

void ClusterServers::startPostgres() {
    _script("pg-start");
}

void ClusterServers::stopRedis() {
    _script("redis-stop");
}

void ClusterServers::startRedis() {
    _script("redis-start");
}

bool onPostgres() {
    const char* v = std::getenv("LUMORA_TEST_DATABASE");
    return v && std::string(v) == "postgresql";
}

}  // namespace lumora::broker::test
