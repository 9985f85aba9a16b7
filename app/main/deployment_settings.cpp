#include "app/main/deployment_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace lumora::app {
namespace {

using Json = nlohmann::json;

const char* kDefaultHost = "broker.lumora.example";
// Far above any real deployment file or CA bundle; a larger one is a mistake, and reading
// it whole (or an endless device) would only exhaust memory.
constexpr qint64 kMaxFileBytes = 1 << 20;
// Public, always answers quickly with an empty body.
const char* kDefaultProbeTarget = "https://www.google.com/generate_204";

QString defaultUpdateBase(const QString& host) {
    return QStringLiteral("https://%1:%2/download/").arg(host).arg(protocol::kBrokerPort);
}

// Sets out from the key when present; a value that is not a string stops start-up.
bool readString(const Json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end()) {
        return false;
    }
    if (!it->is_string()) {
        throw DeploymentError(std::string("deployment settings: \"") + key + "\" must be a string");
    }
    out = it->get<std::string>();
    return true;
}

void readBool(const Json& object, const char* key, bool& out) {
    auto it = object.find(key);
    if (it == object.end()) {
        return;
    }
    if (!it->is_boolean()) {
        throw DeploymentError(std::string("deployment settings: \"") + key +
                              "\" must be true or false");
    }
    out = it->get<bool>();
}

bool readString(const Json& object, const char* key, QString& out) {
    std::string text;
    if (!readString(object, key, text)) {
        return false;
    }
    out = QString::fromStdString(text);
    return true;
}

QByteArray readFile(const QString& path, const std::string& what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw DeploymentError("deployment settings: cannot read " + what + " " +
                              path.toStdString());
    }
    // One byte more than allowed tells an oversized file from one exactly at the limit,
    // also for files whose size the system does not know in advance.
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        throw DeploymentError("deployment settings: " + what + " too large (over 1 MiB) " +
                              path.toStdString());
    }
    return bytes;
}

// An empty host or an empty pin would only show up later as a link that never connects.
// Pins left out altogether are the unconfigured default, which refuses the broker.
void requireUsable(const DeploymentSettings& s, bool pinsGiven) {
    if (s.brokerHost.trimmed().isEmpty()) {
        throw DeploymentError("deployment settings: \"brokerHost\" is empty");
    }
    if (!pinsGiven) {
        return;
    }
    const QStringList pins = QString::fromStdString(s.brokerPins).split(QLatin1Char(','));
    if (std::any_of(pins.begin(), pins.end(), [](const QString& pin) { return pin.isEmpty(); })) {
        throw DeploymentError("deployment settings: \"brokerPins\" holds an empty pin");
    }
}

}  // namespace

DeploymentSettings DeploymentSettings::defaults() {
    DeploymentSettings s;
    s.brokerHost = QString::fromLatin1(kDefaultHost);
    // No pins built in: an unconfigured copy refuses the broker rather than trust anyone.
    s.probeTarget = QString::fromLatin1(kDefaultProbeTarget);
    s.updateBase = defaultUpdateBase(s.brokerHost);
    return s;
}

DeploymentSettings DeploymentSettings::fromJson(const std::string& text, const QString& baseDir) {
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        throw DeploymentError("deployment settings: not a JSON object");
    }
    DeploymentSettings s = defaults();
    readString(value, "brokerHost", s.brokerHost);
    const bool pinned = readString(value, "brokerPins", s.brokerPins);
    readString(value, "releaseKey", s.releaseKey);
    readString(value, "probeTarget", s.probeTarget);
    readBool(value, "relayOnly", s.relayOnly);
    if (!readString(value, "updateBase", s.updateBase)) {
        s.updateBase = defaultUpdateBase(s.brokerHost);
    }
    QString caFile;
    if (readString(value, "extraCaFile", caFile) && !caFile.isEmpty()) {
        s.extraCaFile = QDir::cleanPath(QDir(baseDir).absoluteFilePath(caFile));
        s.extraCaCertificates =
            QSslCertificate::fromData(readFile(s.extraCaFile, "\"extraCaFile\""), QSsl::Pem);
        if (s.extraCaCertificates.isEmpty()) {
            throw DeploymentError("deployment settings: \"extraCaFile\" holds no PEM certificate");
        }
    }
    requireUsable(s, pinned);
    return s;
}

QString DeploymentSettings::installedFile() {
#ifdef Q_OS_WIN
    return {};
#else
    return QStringLiteral("/etc/lumora/lumora.json");
#endif
}

DeploymentSettings DeploymentSettings::load(const QStringList& arguments,
                                            const QString& executableDir,
                                            const QString& systemFile) {
    QString path;
    bool given = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--config")) {
            if (i + 1 >= arguments.size()) {
                throw DeploymentError("--config needs a file name");
            }
            path = arguments[++i];
            given = true;
        } else if (arg.startsWith(QLatin1String("--config="))) {
            path = arg.mid(9);
            given = true;
        }
    }
    if (!given) {
        path = QDir(executableDir).filePath(QStringLiteral("lumora.json"));
        if (!QFileInfo::exists(path)) {
            path = systemFile;
        }
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            return defaults();
        }
    }
    const QByteArray text = readFile(path, "file");
    const QString baseDir = QFileInfo(path).absolutePath();
    try {
        return fromJson(text.toStdString(), baseDir);
    } catch (const DeploymentError& e) {
        throw DeploymentError(std::string(e.what()) + " (" + path.toStdString() + ")");
    }
}

protocol::BrokerTrust DeploymentSettings::brokerTrust() const {
    return protocol::BrokerTrust{brokerHost, brokerPins, extraCaCertificates};
}

}  // namespace lumora::app
