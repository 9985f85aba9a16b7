#pragma once
// coturn on this machine's LAN address for tests and benchmarks, taking time-limited
// credentials from a shared secret, the shape the broker hands out: "expiry:session" with a
// colon in the user name, and a base64 HMAC (URI delimiters "/", "+", "=") as the credential.

#include <string>

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include "rtc/types.h"

namespace lumora::testkit {

// libnice gathers on no loopback interface, so the relay listens on the first other IPv4
// address ("" when there is none).
std::string lanAddress();
int freeUdpPort(const std::string& ip);

class TurnRelay {
public:
    static constexpr const char* kSecret = "turn-shared-secret-for-the-test";

    TurnRelay();
    ~TurnRelay();
    TurnRelay(const TurnRelay&) = delete;
    TurnRelay& operator=(const TurnRelay&) = delete;

    bool hasAddress() const { return !ip_.empty(); }
    bool running() const;
    const std::string& ip() const { return ip_; }
    int port() const { return port_; }
    QByteArray log();
    // Relay-only ICE through ip:port (the relay's own port unless a forwarder stands in front).
    rtc::RtcConfiguration relayOnly(int port = 0) const;
    static std::string credentialFor(const std::string& user);

private:
    QTemporaryDir dir_;
    std::string ip_;
    int port_;
    QProcess process_;
    QByteArray log_;
    bool started_ = false;
};

}  // namespace lumora::testkit
