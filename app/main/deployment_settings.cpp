#include "app/main/deployment_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace lumora::app {
namespace {

using Json = nlohmann::json;

const char* kDefaultHost = "broker.lumora.example";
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
        throw DeploymentError(std::string("deployment settings: \"") + key + "\" must be true or false");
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
    return file.readAll();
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
    readString(value, "brokerPins", s.brokerPins);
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
    return s;
}

DeploymentSettings DeploymentSettings::load(const QStringList& arguments,
                                            const QString& executableDir) {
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
