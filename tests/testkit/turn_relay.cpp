/*
 * Runs turnserver as a child process on the LAN address and builds ICE settings that force traffic
 * through it. The constructor picks address and port, starts the process and reads its log until
 * it reports ready. Without a LAN address nothing is started and running() stays false. Relay and
 * credentialFor() share kSecret, so credentials need no registration.
 */
#include "tests/testkit/turn_relay.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QDateTime>
#include <QElapsedTimer>

#include "core/encoding.h"

namespace lumora::testkit {

std::string lanAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return "";
    std::string found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        // ifa_addr can be null for an interface without an address, so that is tested before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

int freeUdpPort(const std::string& ip) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, which lets the kernel pick one; getsockname() then reads it back. Closing
    // the socket frees the port for the relay to bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
    socklen_t length = sizeof address;
    // Port 0, as for no address, when the kernel gives none.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

// Members initialise in declaration order, so ip_ is ready when port_ is computed from it.
TurnRelay::TurnRelay() : ip_(lanAddress()), port_(ip_.empty() ? 0 : freeUdpPort(ip_)) {
    if (ip_.empty())
        return;
    const QString ip = QString::fromStdString(ip_);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(
        "turnserver",
        {"-n", "--listening-ip=" + ip, "--relay-ip=" + ip,
         "--listening-port=" + QString::number(port_), "--min-port=50000", "--max-port=50100",
         "--use-auth-secret", QString("--static-auth-secret=%1").arg(kSecret),
         "--realm=lumora.test", "--no-tcp", "--no-tls", "--no-dtls", "--no-cli", "--fingerprint",
         "--log-file=stdout", "--simple-log", "--pidfile=" + dir_.filePath("turn.pid"),
         "--db=" + dir_.filePath("turndb")});
    started_ = process_.waitForStarted(5000);
    // Listening is announced in its log; give up after a few seconds.
    QElapsedTimer timer;
    timer.start();
    // The phrase is searched in the whole collected log because one read may end in the middle of
    // it. On timeout the constructor still returns.
    while (started_ && !log_.contains("Total General servers") && timer.elapsed() < 8000) {
        process_.waitForReadyRead(200);
        log_ += process_.readAll();
    }
}

TurnRelay::~TurnRelay() {
    // Asks politely first and kills after three seconds. dir_ is declared before process_, so the
    // directory with the pid file and database is removed last.
    process_.terminate();
    if (!process_.waitForFinished(3000))
        process_.kill();
    process_.waitForFinished(1000);
}

bool TurnRelay::running() const {
    return started_ && process_.state() == QProcess::Running;
}

QByteArray TurnRelay::log() {
    log_ += process_.readAll();
    return log_;
}

rtc::RtcConfiguration TurnRelay::relayOnly(int port) const {
    rtc::RtcConfiguration c;
    c.iceTransportPolicy = "relay";
    // The user name begins with its expiry, one hour ahead: at 1700000000 it is
    // "1700003600:session-1".
    const std::string user =
        std::to_string(QDateTime::currentSecsSinceEpoch() + 3600) + ":session-1";
    c.iceServers.push_back(
        {{"turn:" + ip_ + ":" + std::to_string(port ? port : port_) + "?transport=udp"},
         user,
         credentialFor(user)});
    return c;
}

std::string TurnRelay::credentialFor(const std::string& user) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, so the credential is 28 base64 characters ending in "=".
    HMAC(EVP_sha1(), kSecret, static_cast<int>(strlen(kSecret)),
         reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &length);
    return core::base64Encode(std::string_view(reinterpret_cast<char*>(mac), length));
}

}  // namespace lumora::testkit
