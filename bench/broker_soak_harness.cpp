// The broker under faults for a long while: the lumora-broker program over TLS with a
// development PKI, simulated devices that stay registered, consoles that keep a number of
// sessions open (signalling, figures, an end and both ratings each), and on a schedule
// the broker killed with SIGKILL and started again on its database, and links cut from
// the client side. Reported per period: how long every device took to be registered
// again after the restart, what was acknowledged and what the database kept of it at the
// end, and the broker's memory and open files (slope per hour within the period, since a
// restart begins afresh) beside the harness's own memory, which holds the simulated ends.
//
//   broker_soak_harness [--minutes 30] [--period 5] [--devices 500] [--sessions 50]
//                       [--broker PATH]
//
// Loopback only (127.0.0.111:8443).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/testkit/process_memory.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kHost = "127.0.0.111";
// Each retry waits 1000 to 1999 ms, since bounded(kReconnectMs) gives 0 to 999. The spread keeps
// several hundred ends from knocking in the same instant after a restart.
constexpr int kReconnectMs = 1000;  // plus up to as much again at random
constexpr int kSampleMs = 10000;
constexpr int kCutEveryMs = 30000;
// The chance for each device in a round, drawn separately: with 500 devices about 25 links go
// every 30 s, and the number differs from round to round.
constexpr double kCutShare = 0.05;
constexpr int kHoldMs = 3000;  // plus up to as much again at random
// Must stay above the longest hold, just under 6 s, plus the signalling around it; otherwise
// openSessions() would take consoles out of sessions that are still running normally.
constexpr int kStuckMs = 30000;

// Sockets and timers make progress inside this loop, on the one thread, so conditions may read the
// ends' state without locks. The condition is tested before the deadline, so one that already
// holds gives true even with ms at 0.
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

// Gives -1 when /proc has no such directory, as for a process that has gone, which keeps that case
// apart from a count of zero.
int openFiles(qint64 pid) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    return fds.exists()
               ? static_cast<int>(fds.entryList(QDir::NoDotAndDotDot | QDir::System).size())
               : -1;
}

// Least-squares slope of (seconds, value) samples, per hour.
double slopePerHour(const std::vector<std::pair<double, double>>& samples) {
    // One point has no slope, so a period with a single sample or none reports 0.
    if (samples.size() < 2) {
        return 0;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [x, y] : samples) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = static_cast<double>(samples.size());
    // Zero when all samples share one time, which the next line turns into a slope of 0 instead of
    // a division by zero.
    const double d = n * sxx - sx * sx;
    // The times are in seconds, hence the factor 3600. Samples (0, 100) and (10, 101) give d =
    // 2*100 - 10*10 = 100 and a numerator of 2*1010 - 10*201 = 10, so 0.1 a second or 360 an hour.
    return d == 0 ? 0 : (n * sxy - sx * sy) / d * 3600.0;
}

// What the broker acknowledged; checked against its database at the end.
struct Acknowledged {
    std::set<std::string> devices;                       // registered at least once
    std::set<std::string> sessions;                      // session.started
    // The side names double as column prefixes in Soak::lost(), where "device" becomes
    // device_rating, so they must match the database's columns.
    std::map<std::string, std::set<std::string>> rated;  // session -> "device"/"support"
    // The sum of the set sizes in rated, kept by Soak::rated() as entries are added.
    int ratings = 0;
};

// One client end on its own link, reconnecting after any loss.
class End : public QObject {
public:
    // The clock is held by reference and shared by all ends, so times from different ends can be
    // compared. It must outlive the end.
    End(const QSslConfiguration& tls, Json hello, QElapsedTimer& clock)
        : tls_(tls), hello_(std::move(hello)), clock_(clock) {
        connect(&retry_, &QTimer::timeout, this, &End::open);
        retry_.setSingleShot(true);
        // This only starts the connection. readyBy() is pure virtual here and is first called for
        // a received message, by which time the derived object is complete.
        open();
    }

    ~End() override {
        if (ws_) {
            ws_->disconnect(this);  // its closing must not reach a half-destroyed end
        }
    }

    bool ready() const { return ready_; }
    // The time on the shared clock when this end last became ready. It is not cleared on a loss,
    // so it means something only while ready() holds.
    qint64 readySinceMs() const { return readyAtMs_; }
    // With no open link the message is dropped, neither queued nor reported. Callers rely on
    // onLost and the stuck timeout to recover from an exchange broken this way. The hello does not
    // pass through here; open() sends it directly.
    void send(const Json& j) {
        if (ws_ && ws_->state() == QAbstractSocket::ConnectedState) {
            ws_->sendTextMessage(QString::fromStdString(j.dump()));
        }
    }
    // abort() drops the connection without a closing handshake, so the broker sees a broken link
    // and not an orderly goodbye. The end then recovers through lost() like after any other loss.
    void cut() {
        if (ws_) {
            ws_->abort();
        }
    }

    // Receives each message that parses as a JSON object, including the one that made the end
    // ready; by then ready() is true and readyBy() has stored what it needed.
    std::function<void(const Json&)> onMessage;
    std::function<void()> onLost;

protected:
    // Decides whether a message completes the hello. It is asked only while the end is not ready
    // and may keep values from the message, as Device does with its code.
    virtual bool readyBy(const Json& j) = 0;

private:
    // Each attempt uses a fresh socket. The handlers have this end as their context object, which
    // lets lost() and the destructor remove them all with one disconnect(this).
    void open() {
        ws_ = std::make_unique<QWebSocket>();
        ws_->setSslConfiguration(tls_);
        connect(ws_.get(), &QWebSocket::connected, this,
                [this] { ws_->sendTextMessage(QString::fromStdString(hello_.dump())); });
        connect(ws_.get(), &QWebSocket::textMessageReceived, this, [this](const QString& t) {
            // Exceptions are switched off in the parser, so malformed text gives a discarded
            // value, which fails the is_object() test and is ignored.
            const Json j = Json::parse(t.toStdString(), nullptr, false);
            if (!j.is_object()) {
                return;
            }
            // Testing ready_ first keeps readyAtMs_ at the first accepted answer on this link;
            // later messages do not move it.
            if (!ready_ && readyBy(j)) {
                ready_ = true;
                readyAtMs_ = clock_.elapsed();
            }
            if (onMessage) {
                onMessage(j);
            }
        });
        // A refused connection only reports an error; a lost one also disconnects.
        connect(ws_.get(), &QWebSocket::disconnected, this, &End::lost);
        connect(ws_.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this] {
                    // An error on a link that is still connected is left alone; if the link then
                    // goes down, disconnected brings it to lost().
                    if (ws_ && ws_->state() != QAbstractSocket::ConnectedState) {
                        lost();
                    }
                });
        ws_->open(QUrl(QStringLiteral("wss://%1:8443/ws").arg(kHost)));
    }

    // One loss may be signalled both as an error and as a disconnection. The first call gives up
    // the socket and the null test turns away a second, so onLost and the retry happen once per
    // loss.
    void lost() {
        if (!ws_) {
            return;
        }
        ready_ = false;
        ws_->disconnect(this);
        // This may run inside a signal of the very socket being dropped, for example from within
        // abort() in cut(), so the socket must not be deleted here; deleteLater() leaves that to
        // the event loop.
        ws_.release()->deleteLater();
        // Called with ready_ false and no socket, so a send() from the handler would have no
        // effect.
        if (onLost) {
            onLost();
        }
        retry_.start(kReconnectMs +
                     static_cast<int>(QRandomGenerator::global()->bounded(kReconnectMs)));
    }

    QSslConfiguration tls_;
    Json hello_;
    QElapsedTimer& clock_;
    std::unique_ptr<QWebSocket> ws_;
    QTimer retry_;
    bool ready_ = false;
    qint64 readyAtMs_ = 0;
};

class Device final : public End {
public:
    // register_() is static because the base class needs the hello before this class's own members
    // exist. The id here and the deviceId in the hello must stay the same text, since lost() looks
    // the acknowledged ids up in the database.
    Device(const QSslConfiguration& tls, int i, QElapsedTimer& clock)
        : End(tls, register_(i), clock), id("soak-device-" + std::to_string(i)) {}

    const std::string id;
    // Empty until the broker hands one out, and emptied again on a loss, so openSessions() does
    // not offer a code from a link that has gone.
    std::string code;
    // Set by session.incoming and emptied by session.ended or a loss. Non-empty means the device
    // is taken.
    std::string session;

private:
    // The identity depends on i alone, so a device comes back after a cut or a restart with the id
    // and secret it registered before.
    static Json register_(int i) {
        return {{"type", "device.register"},
                {"protocol", 2},
                {"deviceId", "soak-device-" + std::to_string(i)},
                {"deviceSecret", "soak-secret-" + std::to_string(i) + "-of-some-length-here"},
                {"name", "Soak " + std::to_string(i)},
                {"platform", "windows"},
                {"features", {"stats", "rating"}}};
    }
    // A device counts as registered when its code arrives, and the code is stored before ready()
    // turns true.
    bool readyBy(const Json& j) override {
        if (j.value("type", "") == "device.code") {
            code = j.value("code", "");
            return true;
        }
        return false;
    }
};

class Console final : public End {
public:
    Console(const QSslConfiguration& tls, int i, QElapsedTimer& clock)
        : End(tls, hello(i), clock) {}

    Device* device = nullptr;  // the session's other end, while one is open or asked for
    // Empty from the request until session.started, so a set device with an empty session means
    // that the answer is still awaited.
    std::string session;
    qint64 askedAtMs = 0;

private:
    static Json hello(int i) {
        return {{"type", "support.hello"},
                {"protocol", 2},
                {"client", "windows"},
                {"installId", "soak-console-" + std::to_string(i)},
                {"installSecret", "soak-console-secret-" + std::to_string(i)},
                {"features", {"stats", "rating"}}};
    }
    bool readyBy(const Json& j) override { return j.value("type", "") == "support.ready"; }
};

// One period's figures.
struct Period {
    int restartReadyMs = -1;  // from the new broker's start to the last device's code
    int devicesReady = 0;
    int sessionsStarted = 0;
    // Counted when the console's own rating is confirmed, which is also when the console becomes
    // free for its next session.
    int sessionsEnded = 0;
    // Counts either side's rating separately, so a session rated at both ends adds 2.
    int ratingsAcked = 0;
    int linksCut = 0;
    // Pairs of seconds on the harness clock and the value, as slopePerHour() expects them.
    std::vector<std::pair<double, double>> brokerMiB, brokerFiles, harnessMiB;
};

// Handlers keep references to the ends and to this object, so the ends live behind unique_ptr:
// growth of the vectors moves the pointers, not the ends. The clock is declared before the ends
// and so outlives them on destruction.
class Soak {
public:
    Soak(const QString& broker, const QString& dir, int devices, int sessions)
        : brokerExe_(broker), dir_(dir) {
        QFile ca(dir + "/pki/ca.pem");
        ca.open(QIODevice::ReadOnly);
        tls_ = QSslConfiguration::defaultConfiguration();
        // Replaces the default CA list, so the broker's certificate chain is verified against the
        // development CA.
        tls_.setCaCertificates(QSslCertificate::fromData(ca.readAll()));
        clock_.start();
        // The clock has to run before this call, which records the start time from it. The broker
        // may not be listening yet when the first ends connect; those refused come back through
        // their retry timer.
        startBroker();
        for (int i = 0; i < devices; ++i) {
            devices_.push_back(std::make_unique<Device>(tls_, i, clock_));
            // The end began connecting in its constructor, but no events are processed before the
            // handlers are set, so no message is missed.
            wireDevice(*devices_.back());
        }
        for (int i = 0; i < sessions; ++i) {
            consoles_.push_back(std::make_unique<Console>(tls_, i, clock_));
            wireConsole(*consoles_.back());
        }
    }

    // Each start uses the same configuration and so the same database. The log is opened for
    // appending, which keeps the lines of the brokers killed earlier.
    bool startBroker() {
        server_ = std::make_unique<QProcess>();
        server_->setStandardOutputFile(QProcess::nullDevice());
        server_->setStandardErrorFile(dir_ + "/broker.log", QIODevice::Append);
        server_->start(brokerExe_, {"--config", dir_ + "/broker.json"});
        // Taken before the wait, so the time the process itself needs to start counts towards
        // restartReadyMs.
        startedAtMs_ = clock_.elapsed();
        return server_->waitForStarted(10000);
    }

    // SIGKILL cannot be caught, so the broker gets no chance to write anything out. Waiting for
    // the exit makes sure the old process is gone before another one takes its port and database.
    void kill() {
        ::kill(static_cast<pid_t>(server_->processId()), SIGKILL);
        server_->waitForFinished(10000);
    }

    // The orderly end: a request to terminate, then up to 10 s for the broker to exit, so that
    // lost() can read the database afterwards.
    void stop() {
        server_->terminate();
        server_->waitForFinished(10000);
    }

    // Runs one period: the restart (none for the first), then load and cuts until it ends.
    Period period(int ms, bool restart) {
        Period p;
        // The message handlers add to the period through this pointer. It refers to a local
        // variable and is therefore set back to null before the return.
        current_ = &p;
        if (restart) {
            kill();
            // Every end notices first, so that readiness afterwards is the new broker's.
            runUntil(
                [&] {
                    return std::none_of(devices_.begin(), devices_.end(),
                                        [](const auto& d) { return d->ready(); });
                },
                10000);
            startBroker();
        }
        // The period's length runs from here, after the kill and the new start, so a restart does
        // not shorten the time under load.
        const qint64 end = clock_.elapsed() + ms;
        qint64 nextSample = clock_.elapsed();
        qint64 nextCut = clock_.elapsed() + kCutEveryMs;
        bool allReady = false;
        while (clock_.elapsed() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // allReady latches: devices cut later do not undo it, and restartReadyMs is written at
            // most once in a period.
            if (!allReady && std::all_of(devices_.begin(), devices_.end(),
                                         [](const auto& d) { return d->ready(); })) {
                allReady = true;
                qint64 last = 0;
                for (const auto& d : devices_) {
                    last = std::max(last, d->readySinceMs());
                }
                // Both times are on clock_. A broker started at 300200 with the last code at
                // 303900 gives 3700, printed as 3.7 s.
                p.restartReadyMs = static_cast<int>(last - startedAtMs_);
            }
            openSessions();
            // Sampled once the restart's reconnections are over, so the slope is the load's.
            if (allReady && clock_.elapsed() >= nextSample) {
                // The schedule moves in fixed steps from the start of the period. If readiness
                // took 25 s, the samples due at 0, 10 and 20 s are taken on three successive
                // passes.
                nextSample += kSampleMs;
                const double t = static_cast<double>(clock_.elapsed()) / 1000.0;
                p.brokerMiB.emplace_back(
                    t, static_cast<double>(lumora::testkit::residentKiB(server_->processId())) /
                           1024.0);
                p.brokerFiles.emplace_back(t, openFiles(server_->processId()));
                p.harnessMiB.emplace_back(t, static_cast<double>(lumora::testkit::residentKiB(
                                                 QCoreApplication::applicationPid())) /
                                                 1024.0);
            }
            if (clock_.elapsed() >= nextCut) {
                nextCut += kCutEveryMs;
                for (auto& d : devices_) {
                    if (QRandomGenerator::global()->generateDouble() < kCutShare) {
                        d->cut();
                        ++p.linksCut;
                    }
                }
            }
        }
        // A snapshot: devices cut shortly before the end may still be waiting for their retry, so
        // this can be below the total even when the broker is well.
        p.devicesReady = static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                                        [](const auto& d) { return d->ready(); }));
        current_ = nullptr;
        return p;
    }

    // What the database lost of what was acknowledged: bindings, session records, ratings.
    std::tuple<int, int, int> lost() const {
        auto db = QSqlDatabase::addDatabase("QSQLITE", "soak");
        db.setDatabaseName(dir_ + "/broker.db");
        db.open();
        // A query that fails gives false just like a missing row, so a database that cannot be
        // read shows up as losses and not as success.
        auto has = [&](const QString& sql, const std::string& value) {
            QSqlQuery q(db);
            q.prepare(sql);
            q.addBindValue(QString::fromStdString(value));
            return q.exec() && q.next();
        };
        int devices = 0, sessions = 0, ratings = 0;
        for (const auto& id : acked_.devices) {
            devices += has("SELECT 1 FROM devices WHERE id = ?", id) ? 0 : 1;
        }
        for (const auto& id : acked_.sessions) {
            sessions += has("SELECT 1 FROM sessions WHERE id = ?", id) ? 0 : 1;
        }
        // Each side is checked on its own, so a session rated by both counts as two ratings here,
        // in step with Acknowledged::ratings.
        for (const auto& [id, sides] : acked_.rated) {
            for (const auto& side : sides) {
                // A column name cannot be bound as a value, so it is joined into the text. The
                // side comes only from the two literals passed to rated(), and the id is still
                // bound.
                ratings += has("SELECT 1 FROM sessions WHERE id = ? AND " +
                                   QString::fromStdString(side) + "_rating IS NOT NULL",
                               id)
                               ? 0
                               : 1;
            }
        }
        return {devices, sessions, ratings};
    }

    const Acknowledged& acknowledged() const { return acked_; }

private:
    void wireDevice(Device& d) {
        d.onMessage = [this, &d](const Json& j) {
            const std::string type = j.value("type", "");
            if (type == "device.code") {
                acked_.devices.insert(d.id);
            } else if (type == "session.incoming") {
                d.session = j.value("sessionId", "");
            } else if (type == "signal") {
                // The console answers this with figures and not with another signal, so the
                // exchange ends after one offer and one answer.
                d.send({{"type", "signal"},
                        {"sessionId", d.session},
                        {"payload", {{"kind", "answer"}, {"sdp", "v=0\r\n"}}}});
            } else if (type == "session.ended") {
                // A loss empties the session, so a device that dropped out in the meantime sends
                // no rating for it.
                if (!d.session.empty()) {
                    d.send({{"type", "session.rating"}, {"sessionId", d.session}, {"stars", 4}});
                }
                d.session.clear();
            } else if (type == "session.rating_saved") {
                // d.session was already emptied when the session ended, so the id must come from
                // the message.
                rated(j.value("sessionId", ""), "device");
            }
        };
        d.onLost = [&d] {
            d.code.clear();
            d.session.clear();
        };
    }

    void wireConsole(Console& c) {
        c.onMessage = [this, &c](const Json& j) {
            const std::string type = j.value("type", "");
            if (type == "session.started") {
                c.session = j.value("sessionId", "");
                // From here on the session counts as acknowledged, and the final check expects a
                // record of it even if the broker is killed before it ends.
                acked_.sessions.insert(c.session);
                if (current_) {
                    ++current_->sessionsStarted;
                }
                c.send({{"type", "signal"},
                        {"sessionId", c.session},
                        {"payload", {{"kind", "offer"}, {"sdp", "v=0\r\n"}}}});
            } else if (type == "signal") {
                c.send({{"type", "session.stats"},
                        {"sessionId", c.session},
                        {"rttMs", 20},
                        {"fps", 15.0},
                        {"path", "direct"}});
                // Held open a while, so that the sessions at a time are really open together.
                const int holdMs = kHoldMs + QRandomGenerator::global()->bounded(kHoldMs);
                // The id is copied so that a timer outliving its session does nothing: after a
                // loss or a stuck timeout c.session is empty or belongs to another session. With
                // &c as context, the timer is dropped if the console is destroyed.
                QTimer::singleShot(holdMs, &c, [&c, session = c.session] {
                    if (c.session == session) {
                        c.send({{"type", "session.end"}, {"sessionId", session}});
                        // Sent straight after the end, without waiting for session.ended. The
                        // console stays taken until the rating is confirmed.
                        c.send({{"type", "session.rating"}, {"sessionId", session}, {"stars", 5}});
                    }
                });
            } else if (type == "session.rating_saved") {
                rated(j.value("sessionId", ""), "support");
                if (current_) {
                    ++current_->sessionsEnded;
                }
                free(c);
            } else if (type == "session.rejected" || type == "error" || type == "session.ended") {
                // session.ended leaves the console taken, because the confirmation of its rating
                // is still to come; if that fails to arrive, openSessions() frees it after
                // kStuckMs. A refusal or an error frees it at once.
                if (type != "session.ended") {
                    free(c);
                }
            }
        };
        c.onLost = [this, &c] { free(c); };
    }

    void rated(const std::string& session, const char* side) {
        // insert() reports true only for a side not yet noted, so a repeated confirmation is not
        // counted twice.
        if (acked_.rated[session].insert(side).second) {
            ++acked_.ratings;
            if (current_) {
                ++current_->ratingsAcked;
            }
        }
    }

    // May be called again on a console that is already free: without a device there is nothing to
    // erase. The device must leave busy_ before the pointer is dropped, or it could not be picked
    // again.
    void free(Console& c) {
        if (c.device) {
            busy_.erase(c.device);
        }
        c.device = nullptr;
        c.session.clear();
    }

    // Every ready console without a session asks for one with an idle device's code.
    void openSessions() {
        for (auto& c : consoles_) {
            // A session whose device went away mid-way may wait for it to come back.
            if (c->device && clock_.elapsed() - c->askedAtMs > kStuckMs) {
                free(*c);
            }
            if (!c->ready() || c->device) {
                continue;
            }
            // At most eight random draws keep a pass short when few devices are idle. A console
            // that finds none tries again on the next pass.
            for (int tries = 0; tries < 8; ++tries) {
                Device& d = *devices_[QRandomGenerator::global()->bounded(
                    static_cast<int>(devices_.size()))];
                // busy_ covers the time between the request and session.incoming, when d.session
                // is still empty. d.session covers a device whose console was freed while the
                // session is still open on the device's side.
                if (d.ready() && !d.code.empty() && d.session.empty() && !busy_.count(&d)) {
                    busy_.insert(&d);
                    c->device = &d;
                    c->askedAtMs = clock_.elapsed();
                    c->send({{"type", "session.connect"}, {"requestId", d.id}, {"code", d.code}});
                    break;
                }
            }
        }
    }

    QString brokerExe_;
    QString dir_;
    QSslConfiguration tls_;
    QElapsedTimer clock_;
    std::unique_ptr<QProcess> server_;
    qint64 startedAtMs_ = 0;
    std::vector<std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Console>> consoles_;
    std::set<Device*> busy_;
    Acknowledged acked_;
    Period* current_ = nullptr;
};

// A name given last, with no value after it, also yields the fallback.
QString argument(const QStringList& args, const QString& name, const QString& fallback) {
    const auto i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

double last(const std::vector<std::pair<double, double>>& samples) {
    return samples.empty() ? 0 : samples.back().second;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int minutes = argument(args, "--minutes", "30").toInt();
    const int periodMinutes = argument(args, "--period", "5").toInt();
    const int devices = argument(args, "--devices", "500").toInt();
    const int sessions = argument(args, "--sessions", "50").toInt();
    const QString broker = argument(args, "--broker", LUMORA_BROKER_EXE);

    // Holds the PKI, configuration, log and database, and removes them on leaving main. It is
    // declared before soak so that it outlasts the broker.
    QTemporaryDir dir;
    QProcess pki;
    pki.start(LUMORA_DEV_PKI, {kHost, dir.path() + "/pki"});
    if (!pki.waitForFinished(30000) || pki.exitCode() != 0) {
        std::fprintf(stderr, "dev-pki failed\n");
        return 1;
    }
    QFile config(dir.path() + "/broker.json");
    config.open(QIODevice::WriteOnly);
    // All clients come from one address that stands for many; codes outlive a period.
    config.write(QByteArray::fromStdString(Json{
        {"host", kHost},
        {"certificate", "pki/chain.pem"},
        {"privateKey", "pki/key.pem"},
        {"codeSeconds", 3600},
        {"maxSessions", 1000},
        {"maxHandshakesPerAddress", 100000},
        {"maxLinksPerAddress", 100000},
        {"keptSessions", 1000000},
        {"database", "broker.db"}}.dump()));
    // Closing writes out the buffered text, which must be on disk before Soak's constructor starts
    // the broker.
    config.close();

    Soak soak(broker, dir.path(), devices, sessions);
    std::printf(
        "| minutes | devices registered again after the restart, s | devices ready at the "
        "end | sessions started | sessions rated by both | ratings acknowledged | links "
        "cut | broker RSS MiB (end) | broker RSS slope MiB/h | broker open files (end) "
        "| open files slope /h | harness RSS MiB (end) | harness RSS slope MiB/h |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    bool registeredInTime = true;
    // A period always runs in full: 30 minutes by 5 give six periods and five restarts, while 12
    // by 5 give three periods, 15 minutes in all.
    for (int at = 0; at < minutes; at += periodMinutes) {
        const Period p = soak.period(periodMinutes * 60000, at > 0);
        // The first start is held to the same 15 s as the restarts, and a period in which the
        // devices were never all ready, left at -1, fails too.
        registeredInTime = registeredInTime && p.restartReadyMs >= 0 && p.restartReadyMs <= 15000;
        std::printf(
            "| %d-%d | %s | %d | %d | %d | %d | %d | %.1f | %+.1f | %.0f | %+.1f | %.1f | "
            "%+.1f |\n",
            at, at + periodMinutes,
            p.restartReadyMs < 0
                ? "never"
                : QString::number(p.restartReadyMs / 1000.0, 'f', 1).toUtf8().constData(),
            p.devicesReady, p.sessionsStarted, p.sessionsEnded, p.ratingsAcked, p.linksCut,
            last(p.brokerMiB), slopePerHour(p.brokerMiB), last(p.brokerFiles),
            slopePerHour(p.brokerFiles), last(p.harnessMiB), slopePerHour(p.harnessMiB));
        std::fflush(stdout);
    }
    // The broker must have exited before lost() reads the database, so that what it writes on
    // shutdown is included.
    soak.stop();
    const auto [devicesLost, sessionsLost, ratingsLost] = soak.lost();
    const auto& acked = soak.acknowledged();
    std::printf(
        "\nacknowledged: %zu device bindings, %zu session records, %d ratings; lost from "
        "the database: %d, %d, %d\n",
        acked.devices.size(), acked.sessions.size(), acked.ratings, devicesLost, sessionsLost,
        ratingsLost);
    return registeredInTime && devicesLost + sessionsLost + ratingsLost == 0 ? 0 : 1;
}
