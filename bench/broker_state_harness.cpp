// What the broker's kept state costs in memory: the lumora-broker program is started with
// a development PKI, and its resident size is read from /proc after each load.
//
//   broker_state_harness [--registrations 2000] [--sessions 4000] [--broker PATH]
//
// Registrations: devices with fresh ids and names as long as a frame allows, each on its
// own link, which closes again. Sessions: pairs of a device and a console open a session,
// both ends report figures with a path as long as a frame allows, and the console ends it.
// Loopback only (127.0.0.110:8443).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/testkit/process_memory.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kHost = "127.0.0.110";
constexpr int kWindow = 64;                // links opened at once
constexpr int kPairs = 40;                 // device and console pairs running sessions
// A pair starts at most one session per tick, so 4000 sessions over 40 pairs are 100 ticks each
// and take at least about 10 s.
constexpr int kSessionGapMs = 100;         // per pair: well under the broker's flood rule
// A 64 KiB frame is 65536 bytes, so 536 are left for the other fields and the JSON around them.
// The filler letters take one byte each.
constexpr std::size_t kFrameFill = 65000;  // a long text that still fits a 64 KiB frame
// An upper limit for each load. Running into it is not an error in itself: the phase returns the
// count reached, and main compares that with what was asked for.
constexpr int kPhaseMs = 300000;

// The condition is called on every pass and may do work of its own, as registrations() does when
// it opens links from it. Socket and timer handlers run inside this loop, on the same thread.
bool runUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string text(const Json& j) {
    return j.dump();
}

class Load {
public:
    explicit Load(const QString& caFile) {
        QFile ca(caFile);
        ca.open(QIODevice::ReadOnly);
        tls_ = QSslConfiguration::defaultConfiguration();
        // Replaces the default CA list, so the broker's chain is verified against the development
        // CA.
        tls_.setCaCertificates(QSslCertificate::fromData(ca.readAll()));
    }

    // Each registration on a link of its own, closed once the code arrived.
    int registrations(int count) {
        // started - finished is the number of links in use. finished counts closed links,
        // registered counts codes received, so a link closed without a code shows as the
        // difference between them.
        int started = 0;
        int finished = 0;
        int registered = 0;
        const std::string name(kFrameFill, 'N');
        runUntil(
            [&] {
                // Tops the window up on every pass: as soon as one of the 64 links has closed, the
                // next registration starts.
                while (started < count && started - finished < kWindow) {
                    const int i = started++;
                    auto* ws = link();
                    QObject::connect(ws, &QWebSocket::connected, ws, [ws, i, &name] {
                        ws->sendTextMessage(QString::fromStdString(
                            text({{"type", "device.register"},
                                  {"protocol", 2},
                                  {"deviceId", "bench-device-" + std::to_string(i)},
                                  {"deviceSecret", "bench-secret-" + std::to_string(i)},
                                  {"name", std::to_string(i) + name},
                                  {"platform", "windows"}})));
                    });
                    QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                                     [ws, &registered](const QString& t) {
                                         // Looking for the quoted type in the text is enough here,
                                         // as the code itself is not used.
                                         if (t.contains("\"device.code\"")) {
                                             ++registered;
                                             ws->close();
                                         }
                                     });
                    QObject::connect(ws, &QWebSocket::disconnected, ws, [ws, &finished] {
                        ++finished;
                        // This runs inside the socket's own signal, so the deletion is left to the
                        // event loop.
                        ws->deleteLater();
                    });
                }
                return finished >= count;
            },
            kPhaseMs);
        return registered;
    }

    // Sessions spread over kPairs pairs; gives how many ended as they should.
    int sessions(int count) {
        std::vector<std::unique_ptr<Pair>> pairs;
        pairs.reserve(kPairs);
        for (int i = 0; i < kPairs; ++i) {
            // The handlers of a pair capture its address, so the pairs are allocated one by one
            // and stay put whatever the vector does.
            pairs.push_back(std::make_unique<Pair>(*this, i));
        }
        // begin() needs the device's code and a console that has been accepted, so no session
        // starts until all 40 pairs have both. If that takes over 30 s, the phase gives 0.
        if (!runUntil(
                [&] {
                    for (const auto& p : pairs) {
                        if (p->code.empty() || !p->ready) {
                            return false;
                        }
                    }
                    return true;
                },
                30000)) {
            std::fprintf(stderr, "pairs did not get ready\n");
            return 0;
        }
        int begun = 0;
        // Local to this call and declared after the pairs and begun, so it is destroyed before
        // them and its handler cannot outlive what it captures.
        QTimer pace;
        QObject::connect(&pace, &QTimer::timeout, [&] {
            for (auto& p : pairs) {
                // The count is tested again for every pair, so a tick stops exactly at count even
                // in the middle of the pairs. A pair with a session open is passed over until a
                // later tick.
                if (begun < count && p->idle) {
                    ++begun;
                    p->begin();
                }
            }
        });
        pace.start(kSessionGapMs);
        int ended = 0;
        runUntil(
            [&] {
                // Recomputed from zero on each pass, because every pair keeps its own running
                // total.
                ended = 0;
                for (const auto& p : pairs) {
                    ended += p->ended;
                }
                // The second half covers rejected sessions, which leave a pair idle without
                // counting as ended. With 4000 begun and 3 rejected, ended stops at 3997, and the
                // wait finishes when all pairs are idle instead of lasting the full five minutes.
                return ended >= count || (begun >= count && [&] {
                           for (const auto& p : pairs) {
                               if (!p->idle) {
                                   return false;
                               }
                           }
                           return true;
                       }());
            },
            kPhaseMs);
        return ended;
    }

private:
    // The caller owns the socket: registrations() deletes it after the disconnection, and a Pair
    // keeps it in a unique_ptr. Handlers may be connected after the return, since connected
    // arrives through the event loop.
    QWebSocket* link() {
        auto* ws = new QWebSocket();
        ws->setSslConfiguration(tls_);
        ws->open(QUrl(QString("wss://%1:8443/ws").arg(kHost)));
        return ws;
    }

    struct Pair {
        // Both links open at once and stay open for the whole phase. Nothing reconnects them, so a
        // pair that loses one takes no further part.
        Pair(Load& load, int i) : device(load.link()), console(load.link()) {
            const std::string n = std::to_string(i);
            QObject::connect(device.get(), &QWebSocket::connected, [this, n] {
                device->sendTextMessage(
                    QString::fromStdString(text({{"type", "device.register"},
                                                 {"protocol", 2},
                                                 {"deviceId", "bench-pair-" + n},
                                                 {"deviceSecret", "bench-secret"},
                                                 {"name", "Pair " + n},
                                                 {"platform", "windows"}})));
            });
            QObject::connect(console.get(), &QWebSocket::connected, [this, n] {
                console->sendTextMessage(
                    QString::fromStdString(text({{"type", "support.hello"},
                                                 {"protocol", 2},
                                                 {"client", "windows"},
                                                 {"installId", "bench-console-" + n},
                                                 {"installSecret", "bench-secret"}})));
            });
            QObject::connect(device.get(), &QWebSocket::textMessageReceived,
                             [this](const QString& t) { fromBroker(true, t); });
            QObject::connect(console.get(), &QWebSocket::textMessageReceived,
                             [this](const QString& t) { fromBroker(false, t); });
        }

        void begin() {
            // Cleared before the request goes out, so the next tick does not start a second
            // session on this pair.
            idle = false;
            console->sendTextMessage(QString::fromStdString(
                text({{"type", "session.connect"}, {"requestId", "r"}, {"code", code}})));
        }

        // Serves both links. toDevice tells them apart, so a session's start and end are acted on
        // only as the device sees them, and an end told to both sides is counted once.
        void fromBroker(bool toDevice, const QString& t) {
            const Json j = Json::parse(t.toStdString(), nullptr, false);
            // Text that is not a JSON object gives an empty type, which matches no branch.
            const std::string type = j.is_object() ? j.value("type", "") : "";
            if (type == "device.code") {
                // A later code replaces the earlier one, so begin() uses the latest that arrived.
                code = j.value("code", "");
            } else if (type == "support.ready") {
                ready = true;
            } else if (type == "session.rejected") {
                std::fprintf(stderr, "rejected: %s\n", t.toUtf8().constData());
                // Frees the pair without adding to ended, so a refused session lowers the result
                // and does not block the pair.
                idle = true;
            } else if (type == "session.incoming" && toDevice) {
                // Built once for both ends. The path fills almost a whole frame, so every session
                // carries two such messages to the broker.
                const Json stats = {{"type", "session.stats"},
                                    {"sessionId", j.value("sessionId", "")},
                                    {"rttMs", 20},
                                    {"path", std::string(kFrameFill, 'P')}};
                device->sendTextMessage(QString::fromStdString(text(stats)));
                console->sendTextMessage(QString::fromStdString(text(stats)));
                // Follows the console's figures on the same link, and a WebSocket keeps the order
                // of messages, so the end cannot overtake them.
                console->sendTextMessage(QString::fromStdString(
                    text({{"type", "session.end"}, {"sessionId", j.value("sessionId", "")}})));
            } else if (type == "session.ended" && toDevice) {
                ++ended;
                idle = true;
            }
        }

        std::unique_ptr<QWebSocket> device;
        std::unique_ptr<QWebSocket> console;
        std::string code;
        bool ready = false;
        // True from the start, so every pair may begin on the first tick.
        bool idle = true;
        int ended = 0;
    };

    QSslConfiguration tls_;
};

// The fallback also applies when the name comes last and has no value after it.
QString argument(const QStringList& args, const QString& name, const QString& fallback) {
    const auto i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int registrations = argument(args, "--registrations", "2000").toInt();
    const int sessions = argument(args, "--sessions", "4000").toInt();
    const QString broker = argument(args, "--broker", LUMORA_BROKER_EXE);

    QTemporaryDir dir;
    QProcess pki;
    pki.start(LUMORA_DEV_PKI, {kHost, dir.path() + "/pki"});
    if (!pki.waitForFinished(30000) || pki.exitCode() != 0) {
        std::fprintf(stderr, "dev-pki failed\n");
        return 1;
    }
    QFile config(dir.path() + "/broker.json");
    config.open(QIODevice::WriteOnly);
    // Codes that never renew during the run; the database only where the broker keeps one.
    // The whole load comes from one address, which stands for many clients: no per-address
    // cap may refuse it.
    config.write(QByteArray::fromStdString(text({{"host", kHost},
                                                 {"certificate", "pki/chain.pem"},
                                                 {"privateKey", "pki/key.pem"},
                                                 {"codeSeconds", 86400},
                                                 {"maxHandshakesPerAddress", 100000},
                                                 {"maxLinksPerAddress", 100000},
                                                 {"newDeviceIdsPerHour", 1000000},
                                                 {"newDeviceIdBurst", 1000000},
                                                 {"database", "broker.db"}})));
    // The buffered text must be on disk before the broker is started with this file.
    config.close();

    QProcess server;
    // Standard error stays readable on its own, since the wait below looks for the broker's own
    // word that it listens.
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.start(broker, {"--config", config.fileName()});
    QByteArray log;
    if (!runUntil(
            [&] {
                // Collected over all passes, because the word may arrive split between two reads.
                log += server.readAllStandardError();
                // A broker that exits early ends the wait at once instead of after 10 s. The log
                // is then tested again, to tell that case from a successful start.
                return log.contains("listening") || server.state() == QProcess::NotRunning;
            },
            10000) ||
        !log.contains("listening")) {
        std::fprintf(stderr, "the broker did not start: %s\n", log.constData());
        return 1;
    }
    // The broker logs a line per link; nobody reads them here.
    QObject::connect(&server, &QProcess::readyReadStandardError,
                     [&] { server.readAllStandardError(); });
    // The condition is never true, so this processes events for a full second. Closes and
    // deletions still pending are handled before the memory is read.
    const auto settle = [] { runUntil([] { return false; }, 1000); };
    const auto mib = [&] {
        return static_cast<double>(lumora::testkit::residentKiB(server.processId())) / 1024.0;
    };

    Load load(dir.path() + "/pki/ca.pem");
    // Read before the first link is opened, as the base for the later figures. The loads build on
    // each other: the size after the sessions also contains what the registrations left behind.
    const double idle = mib();
    const int registered = load.registrations(registrations);
    settle();
    const double afterRegistrations = mib();
    const int ended = load.sessions(sessions);
    settle();
    const double afterSessions = mib();
    // Read while the broker still runs, because SQLite normally removes the -wal file when the
    // last connection closes. A file that does not exist counts as 0 bytes.
    const qint64 dbBytes = QFileInfo(dir.path() + "/broker.db").size() +
                           QFileInfo(dir.path() + "/broker.db-wal").size();

    std::printf("| load | done | broker RSS, MiB |\n|---|---:|---:|\n");
    std::printf("| started, idle | | %.1f |\n", idle);
    std::printf("| long-named registrations | %d of %d | %.1f |\n", registered, registrations,
                afterRegistrations);
    std::printf("| sessions with long figures | %d of %d | %.1f |\n", ended, sessions,
                afterSessions);
    std::printf("database and its log on disk: %.1f MiB\n",
                static_cast<double>(dbBytes) / (1024.0 * 1024.0));
    server.terminate();
    server.waitForFinished(10000);
    // Succeeds only if both loads were completed in full. The memory figures are for reading and
    // do not affect the exit code.
    return registered == registrations && ended == sessions ? 0 : 1;
}
