// Broker capacity and relay latency, next to a bare Qt WebSockets echo server measured in
// the same run: N idle device links held, then signals relayed between M session pairs,
// then TLS handshakes as fast as four client processes make them while a probe client
// registers now and then, then the same probe and handshakes under a flood of half-open
// TLS connections from another address.
//
//   broker_harness [--links 1000,10000] [--pairs 100] [--rounds 20] [--flood 2000]
//                  [--churners 4] [--servers echo,broker] [--glib]
//
// Each server runs in a child process (this program again, "--serve broker|echo DIR") so
// its memory is read alone from /proc; the clients live here. Loopback only
// (127.0.0.100 and .101), every phase bounded in time.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker/broker.h"
#include "broker/store/open_store.h"
#include "core/log.h"
#include "core/system_clock.h"
#include "tests/testkit/process_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Used by open() as the ceiling on unfinished links, and by serveEcho() times four (1024) as its
// pending queue, so a full window fits in that queue.
constexpr int kConnectWindow = 256;  // handshakes in flight at once
// Bounds each open() call, the wait for sessions and the sending of signals. The wait for the
// holder adds 30 s to it, because the holder runs an open() under this same limit.
constexpr int kPhaseLimitMs = 180000;
constexpr int kRoundGapMs = 50;   // 20 signals a second per link, under the broker's flood rule
constexpr int kChurnWindow = 32;  // handshakes in flight in each
// Both the time handed to the churner processes and the divisor that turns their counts into
// rates, so the two stay in step.
constexpr int kChurnMs = 3000;
// With 3000 ms of churn this gives at most about twelve probes a phase, and fewer when probes are
// slow, so the median and maximum rest on a handful of samples.
constexpr int kProbeGapMs = 250;

// Every link costs a descriptor on both sides. Raising the soft limit to the hard one needs no
// privilege, and main() does it before choosing a mode, so server and helper processes get it too.
// On failure the old limit stays in force.
void raiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// Runs the event loop until done() or the time is up; true when done.
bool waitUntil(const std::function<bool()>& done, int ms) {
    // done() is tested before the clock, so a condition that already holds succeeds at once. It
    // runs between event passes, not inside a socket's signal, so it may itself open links or
    // send. Callers that pass a function returning false use this as a pause during which sockets
    // are still served.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A self-signed P-256 certificate for an IP address, as PEM certificate and key.
bool makeCertificate(const std::string& ip, std::string& certPem, std::string& keyPem) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        // The field counts from zero, so 2 means X.509 version 3, the one that allows the
        // extension added below.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago until a day from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        // Issuer and subject are the same name and the certificate's own key signs it, which makes
        // it self-signed.
        X509_set_issuer_name(cert, name);
        const std::string san = "IP:" + ip;
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
        // Signing comes last because the signature covers all that was set before, the extension
        // included. X509_sign gives the signature's size, hence the test for more than 0.
        // X509_add_ext stores a copy, so ext is still ours to free, and freeing null does nothing.
        ok = ext && X509_add_ext(cert, ext, -1) && X509_sign(cert, key, EVP_sha256()) > 0;
        X509_EXTENSION_free(ext);
    }
    if (ok) {
        BIO* c = BIO_new(BIO_s_mem());
        BIO* k = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(c, cert);
        PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* p = nullptr;
        // Gives a pointer into the BIO's own buffer, with no terminating zero, so the text is
        // copied by length and before BIO_free releases it.
        long len = BIO_get_mem_data(c, &p);
        certPem.assign(p, static_cast<std::size_t>(len));
        len = BIO_get_mem_data(k, &p);
        keyPem.assign(p, static_cast<std::size_t>(len));
        BIO_free(c);
        BIO_free(k);
    }
    // Both calls accept null, so this one exit also serves the case where the key or the
    // certificate could not be made.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// Replaces any earlier file of that name; true only when the whole text was accepted. QFile
// buffers, and the rest is flushed when f is destroyed on return.
bool writeFile(const QString& path, const std::string& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(text.data(), qint64(text.size())) == qint64(text.size());
}

// ---- server side (child process) ---------------------------------------------------------

int serveEcho(const QString& dir) {
    QFile certFile(dir + "/cert.pem");
    QFile keyFile(dir + "/key.pem");
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        return 1;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(QSslCertificate::fromData(certFile.readAll()));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    QWebSocketServer server("echo", QWebSocketServer::SecureMode);
    server.setSslConfiguration(tls);
    // Connections wait in this queue until the handler below takes them, and Qt's default of 30 is
    // far below the 256 links that open() may have under way.
    server.setMaxPendingConnections(kConnectWindow * 4);
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        // Takes all that is waiting, since several links may be queued by the time the handler
        // runs; null ends the loop.
        while (QWebSocket* ws = server.nextPendingConnection()) {
            QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                             [ws](const QString& t) { ws->sendTextMessage(t); });
            // The server is the socket's parent and would otherwise keep closed links until it
            // ends, which would add to the memory being measured.
            QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        }
    });
    if (!server.listen(QHostAddress("127.0.0.101"), 8443)) {
        return 1;
    }
    // _startServer() waits for this word, so it is printed only once the port is listening. The
    // flush is needed because standard output is a pipe here and would hold the line back.
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int serveBroker(const QString& dir) {
    std::string error;
    auto config = lumora::broker::BrokerConfig::load((dir + "/broker.json").toStdString(), error);
    if (!config) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto store = lumora::broker::store::openStore(config->database, config->recordLimits(), error);
    if (!store) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    lumora::core::SystemClock clock;
    lumora::broker::Broker broker(std::move(*config), clock, std::move(store));
    if (!broker.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// ---- client side --------------------------------------------------------------------------

// CPU seconds the process has used so far (user and system).
double cpuSeconds(qint64 pid) {
    // Gives 0 when the process cannot be read. Callers use the difference between two readings,
    // not a single value.
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray stat = f.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double ticks = double(sysconf(_SC_CLK_TCK));
    // The split starts at the process state, the third field of the stat line, so indexes 11 and
    // 12 are fields 14 and 15, user and system time in clock ticks. At 100 ticks a second, 250 and
    // 50 ticks make 3.0 seconds.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// One row in each of the two printed tables. The defaults remain for a phase that did not run or a
// server that did not start; -1 in a probe time means that no probe was answered.
struct Result {
    std::string server;
    int links = 0;  // idle links the server held
    int wanted = 0;
    long rssMiB = 0;
    // Worked out from the growth in resident memory while the idle links were opened; stays 0 if
    // there was no growth or no link was held.
    double linksPerGiB = 0;
    double p50us = 0;
    double p99us = 0;
    int pairs = 0;
    // Signals that came back; those sent but not answered in time are missing here and from the
    // percentiles.
    std::size_t samples = 0;
    double handshakesPerSecond = 0;
    double serverCores = 0;  // CPU the server used meanwhile
    double probeP50ms = -1;  // a normal client's registration (echo: open and one echo)
    double probeMaxMs = -1;
    int probesFailed = 0;
    int flood = 0;  // half-open connections held during the flood phase
    double floodHandshakesPerSecond = 0;
    double floodProbeMaxMs = -1;
    int floodProbesFailed = 0;
};

// Serves two roles. In the measuring process measure() starts the server and runs the phases
// against it. In a helper process one of hold(), churn() or flood() connects to that already
// running server, and server_ stays unstarted. Everything runs on one thread through waitUntil(),
// so counters and maps need no locks.
class Run {
public:
    Run(bool broker, QString dir, bool glib = false)
        : broker_(broker), glib_(glib), dir_(std::move(dir)) {
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_.setPeerVerifyMode(QSslSocket::VerifyNone);  // loopback, self-signed
    }
    // Aborting a link can fire its disconnected handler, which touches failed_. That works here
    // because the members still exist while the destructor's body runs. The server is killed last,
    // and in a helper process there is none to kill.
    ~Run() {
        for (auto* c : clients_) {
            c->abort();
            delete c;
        }
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

    // The order matters: the idle links come first and stay open through the later phases, so
    // relay and handshakes are measured on a loaded server, and the churn without flood gives the
    // figures to compare the flood with. If the server does not start, the row keeps its defaults.
    Result measure(int links, int pairs, int rounds) {
        Result r;
        r.server = broker_ ? "lumora broker" : "Qt echo";
        r.wanted = links;
        if (!_startServer()) {
            std::fprintf(stderr, "%s server did not start\n", r.server.c_str());
            return r;
        }
        // Lives here and not in _holdIdleLinks() because destroying a QProcess kills its program,
        // which would drop the idle links before the other phases.
        QProcess holder;
        _holdIdleLinks(holder, links, r);
        const auto ends = _pairUp(pairs);
        _relaySignals(ends, rounds);
        _churn(r);
        if (flood_ > 0) {
            _flood(r);
        }
        holder.kill();
        holder.waitForFinished(5000);
        r.pairs = int(ends.size());
        r.samples = latencies_.size();
        if (!latencies_.empty()) {
            // _relaySignals() has sorted the list. With 2000 samples the median is element 1000
            // and the 99th percentile element 1980; with a single sample both are element 0.
            r.p50us = latencies_[latencies_.size() / 2];
            r.p99us = latencies_[std::min(latencies_.size() - 1, latencies_.size() * 99 / 100)];
        }
        return r;
    }

    // The holder's part: n idle links, then the count that made it on standard output.
    int hold(int n) {
        // The measuring process registers its own devices as "bench-device-N" on the same broker,
        // so a separate prefix keeps the two sets of ids apart.
        idPrefix_ = "bench-idle-";
        return open(n, [this](int i) { return device(i); });
    }

    // A churner's part: TLS handshakes, each closed once done, for ms; gives how many.
    int churn(int ms) {
        int done = 0;
        int inFlight = 0;
        QElapsedTimer t;
        t.start();
        // A std::function and not a plain lambda variable, because the handlers inside have to
        // call it again by name.
        std::function<void()> more = [&] {
            while (inFlight < kChurnWindow && t.elapsed() < ms) {
                auto* s = new QSslSocket();
                s->setSslConfiguration(tls_);
                ++inFlight;
                // Counted only when TLS is complete. The abort then raises disconnected, and that
                // handler, not this one, frees the place in the window.
                QObject::connect(s, &QSslSocket::encrypted, s, [&, s] {
                    ++done;
                    s->abort();
                });
                QObject::connect(s, &QSslSocket::disconnected, s, [&, s] {
                    --inFlight;
                    // The socket is still emitting the signal that led here, so it must be deleted
                    // later and not on the spot.
                    s->deleteLater();
                    more();
                });
                QObject::connect(s, &QSslSocket::errorOccurred, s, [&, s] {
                    // An attempt that never connected gets no disconnected signal, so its place is
                    // given back here. An error on an open link is left to the disconnected
                    // handler, or inFlight would drop twice for one socket.
                    if (s->state() == QAbstractSocket::UnconnectedState) {
                        --inFlight;
                        s->deleteLater();
                        more();
                    }
                });
                s->connectToHostEncrypted(serverAddress(), 8443);
            }
        };
        more();
        // Runs for the full time whatever the outcome; handshakes still under way at the end are
        // not counted.
        waitUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
        return done;
    }

    // The flooder's part: n TCP connections from another address that each send the
    // first bytes of a ClientHello and nothing more; gives how many are connected.
    int flood(int n) {
        for (int i = 0; i < n; ++i) {
            auto* s = new QTcpSocket();
            s->bind(QHostAddress("127.0.0.200"));
            // The length is spelled out because the last byte is zero, which reading it as a C
            // string would drop.
            QObject::connect(s, &QTcpSocket::connected, s,
                             [s] { s->write(QByteArray("\x16\x03\x01\x02\x00", 5)); });
            s->connectToHost(serverAddress(), 8443);
            flooders_.push_back(s);
        }
        auto connected = [this] {
            return int(std::count_if(flooders_.begin(), flooders_.end(), [](QTcpSocket* s) {
                return s->state() == QAbstractSocket::ConnectedState;
            }));
        };
        // Ends early only if all n are connected at the same moment; otherwise the 30 s run out
        // and the count below tells how many there are.
        waitUntil([&] { return connected() == n; }, 30000);
        // Gives the server half a second to close links, so the count returned is of those it
        // still keeps.
        waitUntil([] { return false; }, 500);
        return connected();
    }
    // To be set before measure(); 0 leaves the flood phase out.
    void setFlood(int n) { flood_ = n; }
    void setChurners(int n) { churners_ = n; }

private:
    bool _startServer() {
        server_.setStandardErrorFile(QProcess::nullDevice());
        // Qt's plain UNIX event dispatcher unless --glib (the echo server runs its sockets on
        // it; the broker only its logic).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!glib_) {
            env.insert("QT_NO_GLIB", "1");
        }
        server_.setProcessEnvironment(env);
        server_.start(QCoreApplication::applicationFilePath(),
                      {"--serve", broker_ ? "broker" : "echo", dir_});
        QByteArray out;
        // A child that exits also ends the wait, so a failed start does not cost the full ten
        // seconds. The second test then tells a ready server from one that ended. Output is
        // gathered in out because the word may arrive in pieces.
        return waitUntil(
                   [&] {
                       out += server_.readAllStandardOutput();
                       return out.contains("ready") || server_.state() == QProcess::NotRunning;
                   },
                   10000) &&
               out.contains("ready");
    }

    // Starts this program in a helper's mode against this run's server; gives the first line
    // it says (or what it said before it ended or the time was up).
    QByteArray _startHelper(QProcess& child, const char* mode, int count, int limitMs) {
        // The child belongs to the caller, who decides how long it lives; this only waits for its
        // first words.
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {mode, broker_ ? "broker" : "echo", QString::number(count)});
        QByteArray said;
        waitUntil(
            [&] {
                said += child.readAllStandardOutput();
                // Waits for the end of the line and not just for some text, or "held 1000" might
                // be read as "held 10".
                return said.contains('\n') || child.state() == QProcess::NotRunning;
            },
            limitMs);
        return said;
    }

    // Idle links, held by another process so that this one stays small and quick: devices
    // that registered (broker) or plain open links (echo).
    void _holdIdleLinks(QProcess& holder, int links, Result& r) {
        const long rss0 = lumora::testkit::residentKiB(server_.processId());
        // The holder gives up first and says how far it got.
        const QByteArray said = _startHelper(holder, "--hold", links, kPhaseLimitMs + 30000);
        // "held 1000" gives 1000; anything else, such as silence from a holder that died, counts
        // as 0.
        const int held = said.startsWith("held ") ? said.mid(5).trimmed().toInt() : 0;
        // Half a second for the server to finish its work on the new links before its memory is
        // read.
        waitUntil([] { return false; }, 500);
        const long rssN = lumora::testkit::residentKiB(server_.processId());
        r.links = held;
        // The server's whole resident size, whereas links per GiB below uses only the growth.
        r.rssMiB = rssN / 1024;
        if (rssN > rss0 && held > 0) {
            // The readings are in KiB, so dividing by 1024 twice gives GiB. With 10000 links and a
            // growth of 524288 KiB (0.5 GiB) the result is 20000.
            r.linksPerGiB = held / (double(rssN - rss0) / (1024.0 * 1024.0));
        }
    }

    // Pairs: a console per device, one session each (the echo server answers a link itself).
    std::vector<std::pair<QWebSocket*, QWebSocket*>> _pairUp(int pairs) {
        // In the measuring process only this call adds to clients_, so device i sits at
        // clients_[i] and its code at codes_[i].
        const int n = open(pairs, [this](int i) { return device(i); });
        std::vector<std::pair<QWebSocket*, QWebSocket*>> ends;
        if (!broker_) {
            for (int i = 0; i < n; ++i) {
                // The echo server sends each message back on the link it came from, so one socket
                // is both ends.
                ends.emplace_back(clients_[i], clients_[i]);
            }
            return ends;
        }
        // Consoles come after the devices because each needs a device's code to connect; there are
        // only as many as devices that became ready.
        open(n, [this](int i) { return console(i); });
        for (int i = 0; i < n; ++i) {
            consoles_[i]->sendTextMessage(QString::fromStdString(Json{
                {"type", "session.connect"},
                {"requestId", std::to_string(i)},
                {"code", codes_[i]}}.dump()));
        }
        waitUntil([&] { return int(sessionIds_.size()) >= n; }, kPhaseLimitMs);
        for (int i = 0; i < n; ++i) {
            // A pair whose session did not start in time is left out, so the pair count in the
            // table may be lower than asked for.
            if (sessionIds_.count(i)) {
                ends.emplace_back(clients_[i], consoles_[i]);
            }
        }
        return ends;
    }

    void _relaySignals(const std::vector<std::pair<QWebSocket*, QWebSocket*>>& ends, int rounds) {
        // Signals spread evenly over time (each link sends one per round gap), so the
        // figures show the relay's latency, not the queue behind a burst.
        const long long total =
            static_cast<long long>(rounds) * static_cast<long long>(ends.size());
        // With 100 pairs a signal is due every 500 us, so each link sends once in 50 ms. The max()
        // avoids dividing by zero when there are no pairs; total is then 0 and nothing is sent.
        const auto gap =
            std::chrono::microseconds(kRoundGapMs * 1000) / std::max<std::size_t>(1, ends.size());
        const auto begin = Clock::now();
        long long done = 0;
        waitUntil(
            [&] {
                // Due times are counted from begin and not from the last send, so a slow pass is
                // made up by sending all that are due and the overall rate holds.
                while (done < total && Clock::now() >= begin + gap * done) {
                    // Takes the pairs in turn: with 100 pairs, signal 250 goes to pair 50 in the
                    // third round.
                    const std::size_t i =
                        static_cast<std::size_t>(done % static_cast<long long>(ends.size()));
                    const long long seq = nextSeq_++;
                    const std::string session = broker_ ? sessionIds_[int(i)] : std::string("echo");
                    // Stamped before the send, so the time includes the sending and the entry
                    // exists by the time onText() looks for it.
                    sent_[seq] = Clock::now();
                    // The same message goes to both servers. The sequence number travels inside
                    // the candidate text, from which onText() reads it back.
                    ends[i].first->sendTextMessage(QString::fromStdString(Json{
                        {"type", "signal"},
                        {"sessionId", session},
                        {"payload",
                         {{"kind", "ice"},
                          {"candidate", "candidate:" + std::to_string(seq)},
                          {"sdpMid", "0"},
                          {"sdpMLineIndex", 0}}}}.dump()));
                    ++done;
                }
                return done >= total;
            },
            kPhaseLimitMs);
        // Late answers get ten more seconds. Those still missing stay in sent_ and add no sample.
        waitUntil([&] { return sent_.empty(); }, 10000);
        // measure() picks percentiles by position, so it depends on this sort.
        std::sort(latencies_.begin(), latencies_.end());
    }

    void _churn(Result& r) {
        // Handshakes as fast as the churners make them, the probe registering meanwhile.
        const double cpu0 = cpuSeconds(server_.processId());
        const Probed p = churnAndProbe(churners_);
        // Average cores in use: 4.5 CPU seconds over the 3 s of churn show as 1.50.
        r.serverCores = (cpuSeconds(server_.processId()) - cpu0) / (kChurnMs / 1000.0);
        r.handshakesPerSecond = p.handshakesPerSecond;
        r.probeP50ms = p.p50ms;
        r.probeMaxMs = p.maxMs;
        r.probesFailed = p.failed;
    }

    void _flood(Result& r) {
        // The same under a flood of half-open handshakes from another address.
        QProcess flooder;
        // The flooder prints its count and then sits in its event loop, so its half-open links
        // last until it is killed below.
        const QByteArray told = _startHelper(flooder, "--flood", flood_, 60000);
        r.flood = told.startsWith("flooding ") ? told.mid(9).trimmed().toInt() : 0;
        const Probed p = churnAndProbe(1);  // the accept rate left for one client
        r.floodHandshakesPerSecond = p.handshakesPerSecond;
        r.floodProbeMaxMs = p.maxMs;
        r.floodProbesFailed = p.failed;
        flooder.kill();
        flooder.waitForFinished(5000);
    }

    // Must match the host in the broker.json that main() writes and the address serveEcho()
    // listens on. The differing addresses also tell the two servers apart, as both are reached on
    // port 8443.
    QString serverAddress() const { return broker_ ? "127.0.0.100" : "127.0.0.101"; }

    // The times stay at -1 when every probe failed; failed ones are only counted and do not enter
    // the median or maximum.
    struct Probed {
        double handshakesPerSecond = 0;
        double p50ms = -1;
        double maxMs = -1;
        int failed = 0;
    };

    // Starts churners for kChurnMs and meanwhile probes every kProbeGapMs: a device that
    // registers (broker) or a link that echoes one message (echo), timed to its answer.
    Probed churnAndProbe(int churners) {
        // Held by pointer because a QProcess can be neither copied nor moved, which a growing
        // vector would require.
        std::vector<std::unique_ptr<QProcess>> procs;
        for (int i = 0; i < churners; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setStandardErrorFile(QProcess::nullDevice());
            p->start(QCoreApplication::applicationFilePath(),
                     {"--churn", broker_ ? "broker" : "echo", QString::number(kChurnMs)});
            procs.push_back(std::move(p));
        }
        std::vector<double> times;
        Probed out;
        QElapsedTimer all;
        all.start();
        // Probes run one after another, and each may take up to two seconds, so the last one can
        // end after the churn time is over.
        while (all.elapsed() < kChurnMs) {
            const double ms = probeOnce();
            if (ms < 0) {
                ++out.failed;
            } else {
                times.push_back(ms);
            }
            // A pause that still serves this process's open session links.
            waitUntil([] { return false; }, kProbeGapMs);
        }
        int handshakes = 0;
        for (auto& p : procs) {
            p->waitForFinished(kChurnMs + 10000);
            const QByteArray said = p->readAllStandardOutput();
            // A churner that did not report in time adds nothing to the sum.
            if (said.startsWith("handshakes ")) {
                handshakes += said.mid(11).trimmed().toInt();
            }
        }
        out.handshakesPerSecond = handshakes / (kChurnMs / 1000.0);
        if (!times.empty()) {
            std::sort(times.begin(), times.end());
            // The upper of the two middle values for an even count: both 10 and 11 probes take
            // element 5.
            out.p50ms = times[times.size() / 2];
            out.maxMs = times.back();
        }
        return out;
    }

    // One probe, given up after two seconds: its time in ms, or -1.
    double probeOnce() {
        const auto start = Clock::now();
        bool answered = false;
        QWebSocket ws;
        ws.setSslConfiguration(tls_);
        // A new id for every probe, also across the churn and flood phases, so each one registers
        // a device not used by an earlier probe.
        const std::string id = "bench-probe-" + std::to_string(nextProbe_++);
        QObject::connect(&ws, &QWebSocket::connected, &ws, [&] {
            ws.sendTextMessage(broker_ ? QString::fromStdString(Json{
                                             {"type", "device.register"},
                                             {"protocol", 2},
                                             {"deviceId", id},
                                             {"deviceSecret", "probe"},
                                             {"name", "Probe"},
                                             {"platform", "windows"},
                                             {"client", "app"},
                                             {"features",
                                              Json::array()}}.dump())
                                       : QStringLiteral("probe"));
        });
        QObject::connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString& t) {
            // Once true it stays true. The broker has answered when it hands out a code; from the
            // echo server any text will do.
            answered = answered || !broker_ || t.contains("\"device.code\"");
        });
        ws.open(QUrl("wss://" + serverAddress() + ":8443/ws"));
        const bool ok = waitUntil([&] { return answered; }, 2000);
        ws.abort();
        return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
    }

    // onOpen is captured by copy because it runs after this call has returned. Each disconnect
    // raises failed_, so open() does not wait for a link that is gone.
    QWebSocket* connectOne(const std::function<void(QWebSocket*)>& onOpen) {
        auto* ws = new QWebSocket();
        ws->setSslConfiguration(tls_);
        QObject::connect(ws, &QWebSocket::connected, ws, [ws, onOpen] { onOpen(ws); });
        QObject::connect(ws, &QWebSocket::disconnected, ws, [this] { ++failed_; });
        ws->open(QUrl("wss://" + serverAddress() + ":8443/ws"));
        return ws;
    }

    // Reached by both servers' replies: the broker's relayed signal at the console, the echo on
    // the sending link. Parsing is asked not to throw, so broken text is simply not an object and
    // is passed over. Signals are expected to carry the payload _relaySignals() wrote.
    void onText(const QString& text) {
        const Json j = Json::parse(text.toStdString(), nullptr, false);
        if (!j.is_object() || j.value("type", "") != "signal") {
            return;
        }
        const std::string candidate = j["payload"].value("candidate", "");
        // "candidate:17" gives 17.
        const long long seq = std::stoll(candidate.substr(candidate.find(':') + 1));
        if (auto it = sent_.find(seq); it != sent_.end()) {
            latencies_.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
            // Removing the entry means a repeated signal is not timed twice, and an empty map
            // tells _relaySignals() that all have arrived.
            sent_.erase(it);
        }
    }

    // What counts as ready differs: for the echo server the open link, for the broker the first
    // code, which shows that registration went through.
    QWebSocket* device(int i) {
        QWebSocket* ws = connectOne([this, i](QWebSocket* s) {
            if (!broker_) {
                ++ready_;
                return;
            }
            s->sendTextMessage(QString::fromStdString(Json{
                {"type", "device.register"},
                {"protocol", 2},
                {"deviceId", idPrefix_ + std::to_string(i)},
                {"deviceSecret", "bench-secret-" + std::to_string(i)},
                {"name", "Bench " + std::to_string(i)},
                {"platform", "windows"},
                {"client", "app"},
                {"features", Json::array()}}.dump()));
        });
        QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this, i](const QString& t) {
            if (broker_ && t.contains("\"device.code\"")) {
                const Json j = Json::parse(t.toStdString(), nullptr, false);
                // Looked up before the code is stored, so a renewed code does not count the same
                // device as ready again.
                const bool first = !codes_.count(i);
                codes_[i] = j.value("code", "");  // renewals replace it
                if (first) {
                    ++ready_;
                }
                return;
            }
            // Anything else may be a signal, which is how echoed ones are timed.
            onText(t);
        });
        clients_.push_back(ws);
        return ws;
    }

    // Used with the broker only. A console becomes ready at "support.ready"; the session id comes
    // later, after _pairUp() has sent the device's code, and is stored under the same index i as
    // the device.
    QWebSocket* console(int i) {
        QWebSocket* ws = connectOne([i](QWebSocket* s) {
            s->sendTextMessage(QString::fromStdString(Json{
                {"type", "support.hello"},
                {"protocol", 2},
                {"client", "windows"},
                {"installId", "bench-console-" + std::to_string(i)},
                {"installSecret", "bench-secret"},
                {"features", Json::array()}}.dump()));
        });
        QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this, i](const QString& t) {
            if (t.contains("\"support.ready\"")) {
                ++ready_;
            } else if (t.contains("\"session.started\"")) {
                const Json j = Json::parse(t.toStdString(), nullptr, false);
                sessionIds_[i] = j.value("sessionId", "");
            } else {
                onText(t);
            }
        });
        consoles_.push_back(ws);
        return ws;
    }

    // Opens count links, at most kConnectWindow handshakes at a time; gives how many
    // became ready.
    int open(int count, const std::function<QWebSocket*(int)>& make) {
        // Both counters cover the current call only, so open() calls must follow one another and
        // not overlap.
        ready_ = 0;
        failed_ = 0;
        int started = 0;
        waitUntil(
            [&] {
                // What is neither ready nor failed is still under way. For 1000 links, 256 start
                // at once, and when 10 of them become ready 10 more start.
                while (started < count && started - ready_ - failed_ < kConnectWindow) {
                    make(started++);
                }
                return ready_ + failed_ >= count;
            },
            kPhaseLimitMs);
        // After a timeout this is the number ready so far; the links themselves stay open.
        return ready_;
    }

    bool broker_;
    bool glib_;
    QString dir_;
    std::string idPrefix_ = "bench-device-";
    QSslConfiguration tls_;
    QProcess server_;
    // Owned by this class and deleted in the destructor.
    std::vector<QWebSocket*> clients_;
    std::vector<QWebSocket*> consoles_;
    // Latest code by device number, read when the console of that number connects.
    std::unordered_map<int, std::string> codes_;
    std::unordered_map<int, std::string> sessionIds_;
    // Send time by sequence number for signals not yet answered.
    std::unordered_map<long long, Clock::time_point> sent_;
    // In microseconds, in order of arrival until _relaySignals() sorts them.
    std::vector<double> latencies_;
    std::vector<QTcpSocket*> flooders_;
    // Not reset between rounds, so a number stands for one signal in the whole run.
    long long nextSeq_ = 0;
    int nextProbe_ = 0;
    int flood_ = 0;
    int churners_ = 4;  // client processes making handshakes
    int ready_ = 0;
    int failed_ = 0;
};

// Empty parts are dropped, so "1000,,10000" gives two entries; a part that is not a number becomes
// 0.
std::vector<int> parseList(const char* text) {
    std::vector<int> out;
    for (const QString& part : QString(text).split(',', Qt::SkipEmptyParts)) {
        out.push_back(part.toInt());
    }
    return out;
}

struct Options {
    std::vector<int> links{1000, 10000};
    int pairs = 100;
    int rounds = 20;
    int flood = 2000;
    int churners = 4;
    // The order here is the order in which the servers are measured for each link count.
    std::vector<bool> servers{false, true};  // echo, broker
    bool glib = false;  // servers on Qt's GLib dispatcher instead, for comparison
};

// All flags but --glib take the next argument as their value. An unknown flag is skipped along
// with its value, and a last flag without a value ends the parsing, leaving its default.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--glib") {
            o.glib = true;
            continue;
        }
        if (i + 1 >= argc) {
            break;
        }
        const char* value = argv[++i];
        if (flag == "--links") {
            o.links = parseList(value);
        } else if (flag == "--pairs") {
            o.pairs = std::atoi(value);
        } else if (flag == "--rounds") {
            o.rounds = std::atoi(value);
        } else if (flag == "--flood") {
            o.flood = std::atoi(value);
        } else if (flag == "--churners") {
            o.churners = std::atoi(value);
        } else if (flag == "--servers") {
            // Replaces the default pair, so "--servers broker" measures the broker alone.
            o.servers.clear();
            for (const QString& name : QString(value).split(',', Qt::SkipEmptyParts)) {
                // Any name other than "broker" selects the echo server.
                o.servers.push_back(name == "broker");
            }
        }
    }
    return o;
}

// Writes two Markdown tables with a row per run in each. The arguments have to stay in the order
// of the headings.
void printTables(const std::vector<Result>& results) {
    std::printf(
        "| server | idle links held | server RSS MiB | links per GiB | pairs | samples | "
        "relay p50 us | relay p99 us |\n|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        std::printf("| %s | %d of %d | %ld | %.0f | %d | %zu | %.0f | %.0f |\n", r.server.c_str(),
                    r.links, r.wanted, r.rssMiB, r.linksPerGiB, r.pairs, r.samples, r.p50us,
                    r.p99us);
    }
    std::printf(
        "\n| server | idle links | TLS handshakes/s | server CPU cores | probe p50 ms | probe max "
        "ms | probes failed | "
        "half-open flood | handshakes/s in flood | probe max ms in flood | probes failed in "
        "flood |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        std::printf("| %s | %d | %.0f | %.2f | %.1f | %.1f | %d | %d | %.0f | %.1f | %d |\n",
                    r.server.c_str(), r.links, r.handshakesPerSecond, r.serverCores, r.probeP50ms,
                    r.probeMaxMs, r.probesFailed, r.flood, r.floodHandshakesPerSecond,
                    r.floodProbeMaxMs, r.floodProbesFailed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    raiseFileLimit();
    if (argc == 4 && std::string(argv[1]) == "--serve") {
        return std::string(argv[2]) == "broker" ? serveBroker(argv[3]) : serveEcho(argv[3]);
    }
    if (argc == 4 && std::string(argv[1]) == "--churn") {
        Run run(std::string(argv[2]) == "broker", QString());
        std::printf("handshakes %d\n", run.churn(std::atoi(argv[3])));
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "--flood") {
        Run run(std::string(argv[2]) == "broker", QString());
        std::printf("flooding %d\n", run.flood(std::atoi(argv[3])));
        std::fflush(stdout);
        return QCoreApplication::exec();  // until the measuring process kills it
    }
    if (argc == 4 && std::string(argv[1]) == "--hold") {
        Run run(std::string(argv[2]) == "broker", QString());
        std::printf("held %d\n", run.hold(std::atoi(argv[3])));
        std::fflush(stdout);
        return QCoreApplication::exec();  // until the measuring process kills it
    }
    const Options o = parseOptions(argc, argv);
    lumora::core::setLogSink([](const std::string&) {});

    QTemporaryDir dir;
    std::string certPem, keyPem;
    if (!makeCertificate("127.0.0.100", certPem, keyPem)) {
        return 1;
    }
    // One certificate for both servers: clients do not check it (loopback only).
    writeFile(dir.path() + "/cert.pem", certPem);
    writeFile(dir.path() + "/key.pem", keyPem);
    writeFile(dir.path() + "/broker.json",
              R"({"host": "127.0.0.100", "certificate": "cert.pem", "privateKey": "key.pem",
                  "maxHandshakesPerAddress": 1000000, "maxLinksPerAddress": 1000000,
                  "newDeviceIdsPerHour": 1000000, "newDeviceIdBurst": 1000000})");

    std::vector<Result> results;
    for (int n : o.links) {
        for (bool broker : o.servers) {
            Run run(broker, dir.path(), o.glib);
            run.setFlood(o.flood);
            run.setChurners(o.churners);
            results.push_back(run.measure(n, o.pairs, o.rounds));
            const Result& r = results.back();
            std::fprintf(stderr, "done: %s, %d of %d links\n", r.server.c_str(), r.links, r.wanted);
        }
    }
    printTables(results);
    return 0;
}
