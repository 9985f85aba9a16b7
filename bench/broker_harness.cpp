// Broker capacity and relay latency, next to a bare Qt WebSockets echo server measured in
// the same run: N idle device links held, then signals relayed between M session pairs.
//
//   broker_harness [--links 1000,10000] [--pairs 100] [--rounds 20] [--glib]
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
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/resource.h>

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
#include "broker/store/sqlite_broker_store.h"
#include "core/log.h"
#include "core/system_clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kConnectWindow = 256;  // handshakes in flight at once
constexpr int kPhaseLimitMs = 180000;
constexpr int kRoundGapMs = 50;  // 20 signals a second per link, under the broker's flood rule

void raiseFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

// Runs the event loop until done() or the time is up; true when done.
bool waitUntil(const std::function<bool()>& done, int ms) {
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
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        const std::string san = "IP:" + ip;
        X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
        ok = ext && X509_add_ext(cert, ext, -1) && X509_sign(cert, key, EVP_sha256()) > 0;
        X509_EXTENSION_free(ext);
    }
    if (ok) {
        BIO* c = BIO_new(BIO_s_mem());
        BIO* k = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(c, cert);
        PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* p = nullptr;
        long len = BIO_get_mem_data(c, &p);
        certPem.assign(p, static_cast<std::size_t>(len));
        len = BIO_get_mem_data(k, &p);
        keyPem.assign(p, static_cast<std::size_t>(len));
        BIO_free(c);
        BIO_free(k);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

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
    server.setMaxPendingConnections(kConnectWindow * 4);
    QObject::connect(&server, &QWebSocketServer::newConnection, [&] {
        while (QWebSocket* ws = server.nextPendingConnection()) {
            QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                             [ws](const QString& t) { ws->sendTextMessage(t); });
            QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        }
    });
    if (!server.listen(QHostAddress("127.0.0.101"), 8443)) {
        return 1;
    }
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
    auto store = lumora::broker::store::SqliteBrokerStore::open(config->database,
                                                                config->recordLimits(), error);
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

long rssKiB(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

struct Result {
    std::string server;
    int links = 0;  // idle links the server held
    int wanted = 0;
    long rssMiB = 0;
    double linksPerGiB = 0;
    double p50us = 0;
    double p99us = 0;
    int pairs = 0;
    std::size_t samples = 0;
};

class Run {
public:
    Run(bool broker, QString dir, bool glib = false)
        : broker_(broker), glib_(glib), dir_(std::move(dir)) {
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_.setPeerVerifyMode(QSslSocket::VerifyNone);  // loopback, self-signed
    }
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

    Result measure(int links, int pairs, int rounds) {
        Result r;
        r.server = broker_ ? "lumora broker" : "Qt echo";
        r.wanted = links;
        server_.setStandardErrorFile(QProcess::nullDevice());
        // Both servers on the event dispatcher lumora-broker itself runs on.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!glib_) {
            env.insert("QT_NO_GLIB", "1");
        }
        server_.setProcessEnvironment(env);
        server_.start(QCoreApplication::applicationFilePath(),
                      {"--serve", broker_ ? "broker" : "echo", dir_});
        QByteArray out;
        if (!waitUntil(
                [&] {
                    out += server_.readAllStandardOutput();
                    return out.contains("ready") || server_.state() == QProcess::NotRunning;
                },
                10000) ||
            !out.contains("ready")) {
            std::fprintf(stderr, "%s server did not start\n", r.server.c_str());
            return r;
        }
        const long rss0 = rssKiB(server_.processId());

        // Idle links, held by another process so that this one stays small and quick:
        // devices that registered (broker) or plain open links (echo).
        QProcess holder;
        holder.setStandardErrorFile(QProcess::nullDevice());
        holder.start(QCoreApplication::applicationFilePath(),
                     {"--hold", broker_ ? "broker" : "echo", QString::number(links)});
        QByteArray said;
        waitUntil(
            [&] {
                said += holder.readAllStandardOutput();
                return said.contains('\n') || holder.state() == QProcess::NotRunning;
            },
            kPhaseLimitMs + 30000);  // the holder gives up first and says how far it got
        const int held = said.startsWith("held ") ? said.mid(5).trimmed().toInt() : 0;
        waitUntil([] { return false; }, 500);
        const long rssN = rssKiB(server_.processId());
        r.links = held;
        r.rssMiB = rssN / 1024;
        if (rssN > rss0 && held > 0) {
            r.linksPerGiB = held / (double(rssN - rss0) / (1024.0 * 1024.0));
        }

        // Pairs: a console per device, one session each, then paced signals.
        const int n = open(pairs, [this](int i) { return device(i); });
        std::vector<std::pair<QWebSocket*, QWebSocket*>> ends;
        if (broker_) {
            open(n, [this](int i) { return console(i); });
            for (int i = 0; i < n; ++i) {
                consoles_[i]->sendTextMessage(QString::fromStdString(Json{
                    {"type", "session.connect"},
                    {"requestId", std::to_string(i)},
                    {"code", codes_[i]}}.dump()));
            }
            waitUntil([&] { return int(sessionIds_.size()) >= n; }, kPhaseLimitMs);
            for (int i = 0; i < n; ++i) {
                if (sessionIds_.count(i)) {
                    ends.emplace_back(clients_[i], consoles_[i]);
                }
            }
        } else {
            for (int i = 0; i < n; ++i) {
                ends.emplace_back(clients_[i], clients_[i]);
            }
        }
        // Signals spread evenly over time (each link sends one per round gap), so the
        // figures show the relay's latency, not the queue behind a burst.
        const long long total =
            static_cast<long long>(rounds) * static_cast<long long>(ends.size());
        const auto gap =
            std::chrono::microseconds(kRoundGapMs * 1000) / std::max<std::size_t>(1, ends.size());
        const auto begin = Clock::now();
        long long done = 0;
        waitUntil(
            [&] {
                while (done < total && Clock::now() >= begin + gap * done) {
                    const std::size_t i =
                        static_cast<std::size_t>(done % static_cast<long long>(ends.size()));
                    const long long seq = nextSeq_++;
                    const std::string session = broker_ ? sessionIds_[int(i)] : std::string("echo");
                    sent_[seq] = Clock::now();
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
        waitUntil([&] { return sent_.empty(); }, 10000);
        std::sort(latencies_.begin(), latencies_.end());
        holder.kill();
        holder.waitForFinished(5000);
        r.pairs = int(ends.size());
        r.samples = latencies_.size();
        if (!latencies_.empty()) {
            r.p50us = latencies_[latencies_.size() / 2];
            r.p99us = latencies_[std::min(latencies_.size() - 1, latencies_.size() * 99 / 100)];
        }
        return r;
    }

    // The holder's part: n idle links, then the count that made it on standard output.
    int hold(int n) {
        idPrefix_ = "bench-idle-";
        return open(n, [this](int i) { return device(i); });
    }

private:
    QWebSocket* connectOne(std::function<void(QWebSocket*)> onOpen) {
        auto* ws = new QWebSocket();
        ws->setSslConfiguration(tls_);
        QObject::connect(ws, &QWebSocket::connected, ws, [ws, onOpen] { onOpen(ws); });
        QObject::connect(ws, &QWebSocket::disconnected, ws, [this] { ++failed_; });
        ws->open(QUrl(broker_ ? "wss://127.0.0.100:8443/ws" : "wss://127.0.0.101:8443/ws"));
        return ws;
    }

    void onText(const QString& text) {
        const Json j = Json::parse(text.toStdString(), nullptr, false);
        if (!j.is_object() || j.value("type", "") != "signal") {
            return;
        }
        const std::string candidate = j["payload"].value("candidate", "");
        const long long seq = std::stoll(candidate.substr(candidate.find(':') + 1));
        if (auto it = sent_.find(seq); it != sent_.end()) {
            latencies_.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
            sent_.erase(it);
        }
    }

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
                const bool first = !codes_.count(i);
                codes_[i] = j.value("code", "");  // renewals replace it
                if (first) {
                    ++ready_;
                }
                return;
            }
            onText(t);
        });
        clients_.push_back(ws);
        return ws;
    }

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
        ready_ = 0;
        failed_ = 0;
        int started = 0;
        waitUntil(
            [&] {
                while (started < count && started - ready_ - failed_ < kConnectWindow) {
                    make(started++);
                }
                return ready_ + failed_ >= count;
            },
            kPhaseLimitMs);
        return ready_;
    }

    bool broker_;
    bool glib_;
    QString dir_;
    std::string idPrefix_ = "bench-device-";
    QSslConfiguration tls_;
    QProcess server_;
    std::vector<QWebSocket*> clients_;
    std::vector<QWebSocket*> consoles_;
    std::unordered_map<int, std::string> codes_;
    std::unordered_map<int, std::string> sessionIds_;
    std::unordered_map<long long, Clock::time_point> sent_;
    std::vector<double> latencies_;
    long long nextSeq_ = 0;
    int ready_ = 0;
    int failed_ = 0;
};

std::vector<int> parseList(const char* text) {
    std::vector<int> out;
    for (const QString& part : QString(text).split(',', Qt::SkipEmptyParts)) {
        out.push_back(part.toInt());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    raiseFileLimit();
    if (argc == 4 && std::string(argv[1]) == "--serve") {
        return std::string(argv[2]) == "broker" ? serveBroker(argv[3]) : serveEcho(argv[3]);
    }
    if (argc == 4 && std::string(argv[1]) == "--hold") {
        Run run(std::string(argv[2]) == "broker", QString());
        std::printf("held %d\n", run.hold(std::atoi(argv[3])));
        std::fflush(stdout);
        return QCoreApplication::exec();  // until the measuring process kills it
    }
    std::vector<int> links{1000, 10000};
    int pairs = 100;
    int rounds = 20;
    bool glib = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--glib") {
            glib = true;  // servers on Qt's GLib dispatcher instead, for comparison
            continue;
        }
        if (i + 1 >= argc) {
            break;
        }
        if (flag == "--links") {
            links = parseList(argv[++i]);
        } else if (flag == "--pairs") {
            pairs = std::atoi(argv[++i]);
        } else if (flag == "--rounds") {
            rounds = std::atoi(argv[++i]);
        }
    }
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
              R"({"host": "127.0.0.100", "certificate": "cert.pem", "privateKey": "key.pem"})");

    std::vector<Result> results;
    for (int n : links) {
        for (bool broker : {false, true}) {
            Run run(broker, dir.path(), glib);
            results.push_back(run.measure(n, pairs, rounds));
            const Result& r = results.back();
            std::fprintf(stderr, "done: %s, %d of %d links\n", r.server.c_str(), r.links, r.wanted);
        }
    }
    std::printf(
        "| server | idle links held | server RSS MiB | links per GiB | pairs | samples | "
        "relay p50 us | relay p99 us |\n|---|---|---|---|---|---|---|---|\n");
    for (const Result& r : results) {
        std::printf("| %s | %d of %d | %ld | %.0f | %d | %zu | %.0f | %.0f |\n", r.server.c_str(),
                    r.links, r.wanted, r.rssMiB, r.linksPerGiB, r.pairs, r.samples, r.p50us,
                    r.p99us);
    }
    return 0;
}
