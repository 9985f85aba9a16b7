#pragma once
// The test run's PostgreSQL and Redis (scripts/cluster-servers, started once per run by the
// CTest fixture cluster_servers), or a private pair that one test may stop and restart
// without disturbing the others.

#include <string>
#include <vector>

namespace lumora::broker::test {

class ClusterServers {
public:
    // The run's servers, already started by the fixture.
    static ClusterServers& shared();
    // A private pair in a new temporary folder, started now and stopped with this object.
    ClusterServers();
    ~ClusterServers();
    ClusterServers(const ClusterServers&) = delete;
    ClusterServers& operator=(const ClusterServers&) = delete;

    // Creates an empty database of its own; gives its postgresql:// address.
    std::string newDatabase();
    // The address of Redis.
    std::string redisUrl() const;
    // Runs redis-cli on the server with these arguments; gives what it printed.
    std::string redis(const std::vector<std::string>& arguments) const;
    // Stop and start again (a test failure when the script fails).
    void stopPostgres();
    void startPostgres();
    void stopRedis();
    void startRedis();

private:
    ClusterServers(std::string dir, bool owned);
    void _script(const char* command);

    std::string dir_;
    bool owned_;
};

// True when the broker tests run against PostgreSQL (LUMORA_TEST_DATABASE=postgresql).
bool onPostgres();

}  // namespace lumora::broker::test
