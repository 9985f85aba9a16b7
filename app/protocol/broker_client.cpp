/*
 * Makes GET requests that, for the broker host, pass two gates: checkTarget before any traffic,
 * and checkHandshake while TLS is paused at sslErrors, which verifies the chain and then the key
 * pin. Whether a client is pinned is fixed at construction, and an unpinned one passes each check
 * untouched. get() ties the gates to one reply, and whichever stops it leaves its reason in a
 * dynamic property on that reply, where failure() finds it.
 */
#include "app/protocol/broker_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <stdexcept>

#include "app/protocol/server_chain.h"

namespace lumora::protocol {
namespace {

// Two hosts that both normalise to nothing do not match, so a URL without a host is never taken
// for the broker.
bool sameHost(const QString& a, const QString& b) {
    const QString normal = normalisedHost(a);
    return !normal.isEmpty() && normal == normalisedHost(b);
}

// Empty pieces are kept and duplicates collapse: "a,b" gives two pins, "a,a" one, and "a," gives
// "a" plus an empty pin. checkTarget relies on this to refuse incomplete lists.
std::set<std::string> splitPins(const std::string& text) {
    std::set<std::string> pins;
    std::size_t from = 0;
    for (;;) {
        std::size_t comma = text.find(',', from);
        pins.insert(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) {
            return pins;
        }
        from = comma + 1;
    }
}

constexpr const char* kFailureProperty = "lumora.brokerFailure";
constexpr const char* kCheckedProperty = "lumora.brokerChecked";

// A reply for a request that is refused before it is made; it reports the refusal from
// the event loop like any other failed reply.
class RefusedReply final : public QNetworkReply {
public:
    RefusedReply(const QUrl& url, const std::string& reason, QObject* parent)
        : QNetworkReply(parent) {
        setUrl(url);
        setOperation(QNetworkAccessManager::GetOperation);
        setProperty(kFailureProperty, QString::fromStdString(reason));
        open(QIODevice::ReadOnly);
        // Queued so that the caller, who receives the reply only after the constructor returns,
        // can still connect to errorOccurred and finished before they fire.
        QMetaObject::invokeMethod(
            this,
            [this, reason] {
                setError(QNetworkReply::SslHandshakeFailedError, QString::fromStdString(reason));
                setFinished(true);
                emit errorOccurred(QNetworkReply::SslHandshakeFailedError);
                emit finished();
            },
            Qt::QueuedConnection);
    }
    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// Lives with its reply and aborts it when the connection is not made in time.
class ConnectionLimit final : public QObject {
public:
    ConnectionLimit(QNetworkReply* reply, core::Clock& clock, core::Duration limit)
        : QObject(reply) {
        timer_ = clock.singleShot(limit, [reply] {
            // Set before abort(), which emits finished() at once; a handler calling failure()
            // there must already find this text.
            reply->setProperty(kFailureProperty, QStringLiteral("нет соединения за 10 с"));
            reply->abort();
        });
    }
    void done() { timer_.cancel(); }

private:
    core::Timer timer_;
};

}  // namespace

BrokerClient::BrokerClient(const QUrl& uri, const BrokerTrust& trust)
    : BrokerClient(trust, sameHost(uri.host(), trust.host)) {}

// trust_ is declared before pins_ and so is initialised first; splitPins has to read the member,
// because the parameter has been moved from by then.
BrokerClient::BrokerClient(BrokerTrust trust, bool pinned)
    : trust_(std::move(trust)), pins_(splitPins(trust_.pins)), pinned_(pinned) {}

BrokerClient BrokerClient::forBroker(BrokerTrust trust) {
    return BrokerClient(std::move(trust), true);
}

QNetworkProxy BrokerClient::proxy() const {
    return pinned_ ? QNetworkProxy(QNetworkProxy::NoProxy)
                   : QNetworkProxy(QNetworkProxy::DefaultProxy);
}

std::optional<core::Duration> BrokerClient::connectTimeout() const {
    if (!pinned_) {
        return std::nullopt;
    }
    return std::chrono::seconds(10);
}

QSslConfiguration BrokerClient::sslConfiguration() const {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (pinned_) {
        // Qt holds back what the client writes until the handshake is through, and with
        // no CA it cannot get through unless checkHandshake says so. A resumed session
        // would skip the certificate altogether.
        config.setCaCertificates({});
        config.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
        config.setSslOption(QSsl::SslOptionDisableSessionSharing, true);
        config.setSslOption(QSsl::SslOptionDisableSessionPersistence, true);
    }
    return config;
}

std::optional<std::string> BrokerClient::checkTarget(const QUrl& target, bool viaProxy) const {
    if (!pinned_) {
        return std::nullopt;
    }
    const QString scheme = target.scheme().toLower();
    const bool https = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    // Counts distinct pins, so the same key listed twice is one pin and is refused.
    const bool pinsUsable = pins_.size() >= 2 && !pins_.contains(std::string());
    // The port must be written out in the URL: QUrl::port() gives -1 when it is absent, which
    // never equals kBrokerPort.
    if (!sameHost(target.host(), trust_.host) || target.port() != kBrokerPort || !https ||
        viaProxy || !pinsUsable) {
        return std::string(kUntrustedConfiguration);
    }
    return std::nullopt;
}

std::optional<std::string> BrokerClient::checkHandshake(const QList<QSslCertificate>& chain,
                                                        const QUrl& target) const {
    if (!pinned_) {
        return std::nullopt;
    }
    if (chain.isEmpty()) {
        return std::string(kUnexpectedKey);
    }
    // Accepting the handshake waives every error Qt raised, so the chain and host name have to be
    // verified here in full; the pin check comes on top, and a valid certificate with another key
    // is still refused.
    if (auto untrusted =
            verifyServerChain(chain, trust_.extraCaCertificates, normalisedHost(target.host()))) {
        return untrusted;
    }
    return checkServerKey(chain.first());
}

std::optional<std::string> BrokerClient::checkServerKey(const QSslCertificate& certificate) const {
    if (!pinned_) {
        return std::nullopt;
    }
    if (certificate.isNull()) {
        return std::string(kUnexpectedKey);
    }
    // Kept in a named variable because the string_view below only borrows its bytes.
    const QByteArray der = certificate.toDer();
    try {
        if (!pins_.contains(publicKeyPin(std::string_view(der.constData(), der.size())))) {
            return std::string(kUnexpectedKey);
        }
    } catch (const std::exception& e) {
        // A certificate whose key cannot be extracted counts as refused, with the parser's message
        // as the reason.
        return std::string(e.what());
    }
    return std::nullopt;
}

QNetworkReply* BrokerClient::get(QNetworkAccessManager& nam, const QUrl& url,
                                 core::Clock& clock) const {
    if (auto refused = checkTarget(url)) {
        // Parented to nam, like the replies nam makes itself, so it is deleted with the manager at
        // the latest.
        return new RefusedReply(url, *refused, &nam);
    }
    // This changes the manager itself, not just this request, so later requests on nam use the
    // same proxy setting.
    nam.setProxy(proxy());
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    QNetworkReply* reply = nam.get(request);
    reply->setReadBufferSize(kReadBuffer);
    if (!pinned_) {
        return reply;
    }
    // Dereferencing is sound only past the pinned_ check above, as connectTimeout() is empty for
    // an unpinned client. Being a child of the reply, the limit is deleted along with it.
    auto* limit = new ConnectionLimit(reply, clock, *connectTimeout());
    // A reused connection was checked when it was made and reports no handshake; the
    // first response data ends the limit then.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, limit, &ConnectionLimit::done);
    QObject::connect(reply, &QNetworkReply::finished, limit, &ConnectionLimit::done);
    // Every handshake of this client ends here (see sslConfiguration); the connection
    // waits for the answer, so a refused server never sees the request.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [client = *this, reply, url] {
        if (auto rejected =
                client.checkHandshake(reply->sslConfiguration().peerCertificateChain(), url)) {
            reply->setProperty(kFailureProperty, QString::fromStdString(*rejected));
            reply->abort();
            return;
        }
        // Recorded before the handshake resumes, because the encrypted handler below reads it.
        // ignoreSslErrors() takes effect only when called inside this slot, so the decision cannot
        // be deferred.
        reply->setProperty(kCheckedProperty, true);
        reply->ignoreSslErrors();
    });
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, limit] {
        // The limit covers connecting and TLS only; from here a slow response body is not cut off
        // by it.
        limit->done();
        // A handshake that somehow skipped the check is not trusted either.
        if (!reply->property(kCheckedProperty).toBool()) {
            reply->setProperty(kFailureProperty, QString::fromLatin1(kUnexpectedKey));
            reply->abort();
        }
    });
    return reply;
}

std::string BrokerClient::failure(const QNetworkReply& reply) {
    // The recorded reason goes first because a reply stopped by abort() would otherwise report
    // just Qt's generic cancellation text.
    const QVariant reason = reply.property(kFailureProperty);
    if (reason.isValid()) {
        return reason.toString().toStdString();
    }
    return reply.errorString().toStdString();
}

BrokerClient brokerClient(const QUrl& uri, const BrokerTrust& trust) {
    return BrokerClient(uri, trust);
}

}  // namespace lumora::protocol
