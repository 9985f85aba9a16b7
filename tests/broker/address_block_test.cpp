// One IPv6 host may hold a whole /64: bans and the per-address caps count the /64, and an
// operator may ban a prefix. The clients come from addresses of a private network
// namespace's loopback, so each link has the source address the case needs.
#include <gtest/gtest.h>

#include <sched.h>

#include <QProcess>

#include "tests/broker/broker_harness.h"

namespace lumora::broker::test {
namespace {

const std::vector<std::string> kAddresses = {"fd00:1::5",   "fd00:1::6",   "fd00:1::7",
                                             "fd00:1::8",   "fd00:2::5",   "fd00:3::5",
                                             "203.0.113.7", "198.51.100.7"};

QString at(const std::string& address) {
    return address.find(':') == std::string::npos ? QString::fromStdString(address)
                                                  : "[" + QString::fromStdString(address) + "]";
}

bool run(const QStringList& arguments) {
    return QProcess::execute("ip", arguments) == 0;
}

class BrokerAddressBlock : public testing::Test {
protected:
    void SetUp() override {
        // This process alone moves into a network namespace of its own, where lo can carry
        // any address; nothing outside sees them.
        if (unshare(CLONE_NEWNET) != 0) {
            GTEST_SKIP() << "no private network namespace here (unshare: " << strerror(errno)
                         << "); the /64 cases need one";
        }
        ASSERT_TRUE(run({"link", "set", "lo", "up"}));
        for (const auto& a : kAddresses) {
            const bool v6 = a.find(':') != std::string::npos;
            QStringList args{"addr", "add", QString::fromStdString(a) + (v6 ? "/128" : "/32"),
                             "dev", "lo"};
            if (v6) {
                args << "nodad";
            }
            ASSERT_TRUE(run(args)) << a;
        }
    }

    std::unique_ptr<BrokerHarness> broker(const std::function<void(BrokerConfig&)>& tweak) {
        return std::make_unique<BrokerHarness>("::", kAddresses, at(kAddresses[0]), tweak);
    }

    // Registers a device from address; its first answer's type, or "closed" for none.
    static std::string registerFrom(BrokerHarness& h, const std::string& address,
                                    std::vector<std::unique_ptr<TestClient>>& keep) {
        auto c = h.clientAt(at(address));
        if (!c->connected()) {
            return "closed";
        }
        c->send(BrokerHarness::registration("dev-" + address, "s"));
        const auto first = c->next();
        keep.push_back(std::move(c));
        if (!first) {
            return "closed";
        }
        return first->value("type", "") == "error" ? first->value("code", "")
                                                   : first->value("type", "");
    }
};

TEST_F(BrokerAddressBlock, BansCoverTheSixtyFourAndPrefixes) {
    auto h = broker([](BrokerConfig& c) {
        c.bannedAddresses = {"fd00:1::5", "fd00:3::/64", "203.0.113.0/24"};
    });
    std::vector<std::unique_ptr<TestClient>> keep;
    for (const auto& [address, answer] :
         std::vector<std::pair<std::string, std::string>>{{"fd00:1::6", "banned"},
                                                          {"fd00:3::5", "banned"},
                                                          {"203.0.113.7", "banned"},
                                                          {"fd00:2::5", "device.registered"},
                                                          {"198.51.100.7", "device.registered"}}) {
        EXPECT_EQ(registerFrom(*h, address, keep), answer) << address;
    }
    // A ban made at run time reaches the rest of the /64 at once.
    h->broker->banAddress(QHostAddress("fd00:2::6"));
    EXPECT_TRUE(keep[3]->waitClosed());
    EXPECT_TRUE(keep[4]->connected());
}

TEST_F(BrokerAddressBlock, TheLinkCapCountsTheSixtyFour) {
    auto h = broker([](BrokerConfig& c) { c.maxLinksPerAddress = 3; });
    std::vector<std::unique_ptr<TestClient>> keep;
    for (const auto& [address, answer] :
         std::vector<std::pair<std::string, std::string>>{{"fd00:1::5", "device.registered"},
                                                          {"fd00:1::6", "device.registered"},
                                                          {"fd00:1::7", "device.registered"},
                                                          {"fd00:1::8", "closed"},
                                                          {"fd00:2::5", "device.registered"}}) {
        EXPECT_EQ(registerFrom(*h, address, keep), answer) << address;
    }
}

}  // namespace
}  // namespace lumora::broker::test
