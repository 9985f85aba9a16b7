#pragma once
// What a deployment decides and the user never sees as a preference: the broker host, its
// two key pins, an extra CA for a self-hosted broker, the built-in release-signing key, the
// connectivity probe target and the update base. Read once at start-up from one JSON file.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <stdexcept>
#include <string>

#include "app/protocol/broker_trust.h"

namespace lumora::app {

// A deployment file that cannot be used; start-up stops with what() as its message, which
// names the file or the key at fault.
class DeploymentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeploymentSettings {
    QString brokerHost;
    std::string brokerPins;  // "pinA,pinB"
    QString extraCaFile;     // absolute path, empty when the system roots suffice
    QList<QSslCertificate> extraCaCertificates;
    std::string releaseKey;  // base64 Ed25519 public key
    QString probeTarget;
    QString updateBase;  // defaults to https://HOST:8443/download/
    // Peer connections through the broker's TURN relays only: neither end of a session
    // learns the other's addresses, and a network that lets only the relay through works.
    bool relayOnly = false;

    static DeploymentSettings defaults();
    // One JSON object; unknown keys are ignored, a known key with a value of another
    // type (null included) is an error. extraCaFile is taken relative to baseDir.
    static DeploymentSettings fromJson(const std::string& text, const QString& baseDir);
    // arguments as QCoreApplication::arguments(): "--config FILE" (or "--config=FILE")
    // must name a readable file; without it "lumora.json" in executableDir is read when
    // it exists, else systemFile when that exists; otherwise the defaults.
    static DeploymentSettings load(const QStringList& arguments, const QString& executableDir,
                                   const QString& systemFile = installedFile());
    // Where an installed package looks for the machine's deployment file; empty where
    // there is no such place (Windows keeps it beside the program).
    static QString installedFile();

    protocol::BrokerTrust brokerTrust() const;
    QUrl brokerEndpoint() const { return protocol::brokerEndpoint(brokerHost); }
};

}  // namespace lumora::app
