// A script of client frames through a broker without sockets: its first-message checks,
// then the dispatch of everything a registered device or a greeted console may send.
// Each line is one step for one of four links:
//   N<text>  a text frame from link N (0-3)    cN  link N closes (a later step reopens it)
//   bN       a binary frame from link N        t   eleven seconds pass
// "@code" and "@session" in a frame stand for the last code and session id the broker
// sent anyone, so that a script can open a session the way a real console does.
#include <QCoreApplication>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "broker/broker.h"
#include "broker/store/sqlite_broker_store.h"
#include "core/fake_clock.h"
#include "core/log.h"
#include "fuzz_scratch.h"

using namespace lumora;
using namespace std::chrono_literals;

namespace {

struct Seen {
    std::string code;
    std::string session;
};

class FakeLink final : public broker::net::PeerLink {
public:
    FakeLink(std::string address, Seen& seen) : address_(std::move(address)), seen_(seen) {}
    const std::string& address() const override { return address_; }
    void send(std::string text) override {
        const auto json = protocol::Json::parse(text, nullptr, false);
        if (json.is_object()) {
            remember(json, "code", seen_.code);
            remember(json, "sessionId", seen_.session);
        }
    }
    std::size_t queuedBytes() const override { return 0; }
    void close(std::uint16_t) override {}
    void abort() override {}

private:
    static void remember(const protocol::Json& json, const char* key, std::string& into) {
        const auto it = json.find(key);
        if (it != json.end() && it->is_string()) {
            into = it->get<std::string>();
        }
    }
    std::string address_;
    Seen& seen_;
};

void substitute(std::string& text, std::string_view token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), value);
        at += value.size();
    }
}

broker::BrokerConfig config() {
    broker::BrokerConfig c;
    c.host = "127.0.0.1";
    c.turn = broker::TurnSettings{{"turn:127.0.0.1:3478"}, "turn-secret", 3600};
    c.maxSessions = 2;
    c.unlimitedSupportIds = {"unlimited-console"};
    c.bannedDeviceIds = {"banned-device"};
    c.portalTokens = {{"portal-token", {"ivanova", 7}}};
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_broker";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // A line per link and message would cost more than the broker's own work.
    static const auto quiet = core::setLogSink([](const std::string&) {});
    // A new database for every script, so that what one left behind never steers the next;
    // copied from one made at the start, as making each anew would cost more than the rest.
    static const std::string folder = fuzz::scratchFolder();
    static const std::string database = folder + "/broker.db";
    static const std::string blank = [] {
        std::string error;
        if (!broker::store::SqliteBrokerStore::open(folder + "/blank.db", {}, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return folder + "/blank.db";
    }();
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::remove(database + suffix);
    }
    std::filesystem::copy_file(blank, database, std::filesystem::copy_options::overwrite_existing);
    std::string error;
    auto store = broker::store::SqliteBrokerStore::open(database, {}, error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
    core::FakeClock clock;
    Seen seen;
    {
        broker::Broker b(config(), clock, std::move(store));
        auto& events = b.linkEvents();
        std::array<std::shared_ptr<FakeLink>, 4> links;
        const std::string_view script(reinterpret_cast<const char*>(data), size);
        std::size_t begin = 0;
        while (begin < script.size()) {
            const auto end = std::min(script.find('\n', begin), script.size());
            const std::string_view line = script.substr(begin, end - begin);
            begin = end + 1;
            if (line.empty()) {
                continue;
            }
            if (line[0] == 't') {
                clock.advance(11s);
                continue;
            }
            const bool command = (line[0] == 'c' || line[0] == 'b') && line.size() > 1;
            const std::size_t n = static_cast<unsigned char>(line[command ? 1 : 0]) % links.size();
            auto& link = links[n];
            if (!link) {
                link = std::make_shared<FakeLink>("192.0.2." + std::to_string(n + 1), seen);
                events.linkOpened(link);
            }
            if (command && line[0] == 'c') {
                events.linkClosed(*link);
                link.reset();
            } else if (command) {
                events.linkBinary(*link);
            } else {
                std::string text(line.substr(1));
                substitute(text, "@code", seen.code);
                substitute(text, "@session", seen.session);
                events.linkText(*link, std::move(text));
            }
        }
        for (auto& link : links) {
            if (link) {
                events.linkClosed(*link);
            }
        }
    }
    return 0;
}
