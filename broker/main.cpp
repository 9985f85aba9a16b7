// lumora-broker --config FILE: runs the broker until SIGTERM or SIGINT, then ends every
// session with "shutdown" and exits 0; a node of a cluster drains first (a second signal
// ends the drain). Exits 1 when the config or the database is unusable.
#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>

#include "broker/broker.h"
#include "broker/store/open_store.h"
#include "core/log.h"
#include "core/system_clock.h"

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here; the event loop does the rest.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The database holds salted proofs, names, bans and ratings: whatever the broker
    // creates is its user's alone, however it was started.
    ::umask(077);
    QCoreApplication app(argc, argv);
    std::string configPath;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--config") {
            configPath = argv[i + 1];
        }
    }
    if (configPath.empty()) {
        std::fprintf(stderr, "usage: lumora-broker --config FILE\n");
        return 2;
    }
    std::string error;
    auto config = lumora::broker::BrokerConfig::load(configPath, error);
    if (!config) {
        lumora::core::logLine("[broker] bad configuration: " + error);
        return 1;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // A store that cannot be used must stop the broker: starting empty would hand every
    // known id to whoever registers it first.
    auto store = lumora::broker::store::openStore(config->database, config->recordLimits(), error);
    if (!store) {
        lumora::core::logLine("[broker] cannot start: " + error);
        return 1;
    }
    lumora::core::SystemClock clock;
    const bool clustered = config->redis.has_value();
    bool draining = false;
    lumora::broker::Broker broker(std::move(*config), clock, std::move(store));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &broker, [&] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        if (clustered && !draining) {
            draining = true;
            broker.drain();
        } else {
            broker.shutdown();
        }
    });
    QObject::connect(&broker, &lumora::broker::Broker::stopped, &app, [] {
        lumora::core::logLine("[broker] stopped");
        QCoreApplication::exit(0);
    });
    if (!broker.start(error)) {
        lumora::core::logLine("[broker] cannot start: " + error);
        return 1;
    }
    return app.exec();
}
