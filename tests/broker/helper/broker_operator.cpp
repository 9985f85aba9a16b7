// The broker as lumora-broker runs it, with the operator's controls read from standard
// input, for tests that kill it:
//   broker_operator CONFIG
// then one command a line, "ban-device ID" or "ban-address ADDRESS"; each is answered with
// "done" on standard output once the broker has made the ban.
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <unistd.h>
#include <cstdio>
#include <string>

#include "broker/broker.h"
#include "broker/store/open_store.h"
#include "core/system_clock.h"

using namespace lumora::broker;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string error;
    auto config = argc == 2 ? BrokerConfig::load(argv[1], error) : std::nullopt;
    auto store =
        config ? store::openStore(config->database, config->recordLimits(), error) : nullptr;
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    lumora::core::SystemClock clock;
    Broker broker(std::move(*config), clock, std::move(store));
    if (!broker.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const auto space = line.find(' ');
            const std::string command = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
            if (command == "ban-device") {
                broker.banDevice(value);
            } else if (command == "ban-address") {
                broker.banAddress(QHostAddress(QString::fromStdString(value)));
            } else {
                std::printf("unknown\n");
                continue;
            }
            std::printf("done\n");
        }
        std::fflush(stdout);
    });
    return app.exec();
}
