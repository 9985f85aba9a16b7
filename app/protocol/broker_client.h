#pragma once
// The client through which every connection to the broker's host is made. For the broker
// host it uses no proxy, bounds the connection time and lets a connection through only
// after its pre-checks and, once TLS is up, the pin check of the server's key; for any
// other host it is a plain client with the defaults.

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QUrl>
#include <optional>
#include <set>
#include <string>

#include "app/protocol/broker_trust.h"
#include "core/clock.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace lumora::protocol {

inline constexpr const char* kUntrustedConfiguration = "Untrusted broker configuration";
inline constexpr const char* kUnexpectedKey = "Unexpected broker key";

class BrokerClient {
public:
    // What a reply holds unread at most: the reader takes a body as it arrives and caps
    // its whole length itself (setReadBufferSize may lower this).
    static constexpr qint64 kReadBuffer = 1 << 20;

    // Pinned when uri names the broker host in whatever spelling.
    BrokerClient(const QUrl& uri, const BrokerTrust& trust);
    // Pinned whatever it is later pointed at: for links that can only mean the broker.
    static BrokerClient forBroker(BrokerTrust trust);

    // True when the client was built for the broker host, so pinning applies.
    bool pinned() const { return pinned_; }
    // No proxy at all for the broker host; the application's default elsewhere.
    QNetworkProxy proxy() const;
    // 10 s for the broker host (socket setup, TLS and the key check); none elsewhere.
    std::optional<core::Duration> connectTimeout() const;
    // Elsewhere the platform's TLS defaults. For the broker host the same without any CA
    // and without session resumption, so every handshake stops at the socket's sslErrors
    // with the server's chain in hand and nothing of ours sent: checkHandshake decides
    // there whether the socket may ignore them and go on.
    QSslConfiguration sslConfiguration() const;

    // Before any traffic: nothing when target may be opened, else the error text
    // ("Untrusted broker configuration"). A wss target counts as https. Always fine
    // on an unpinned client.
    std::optional<std::string> checkTarget(const QUrl& target, bool viaProxy = false) const;
    // At the end of the TLS handshake with target's host, before anything is written:
    // nothing when chain (the server's certificate first) is what the TLS stack would have
    // accepted, with the platform's roots and the deployment's extra CA, and its key is
    // pinned; else why not. Always fine on an unpinned client.
    std::optional<std::string> checkHandshake(const QList<QSslCertificate>& chain,
                                              const QUrl& target) const;
    // Nothing when the certificate carries one of the pinned keys, else "Unexpected broker
    // key" (or the certificate's parse error).
    std::optional<std::string> checkServerKey(const QSslCertificate& certificate) const;

    // Starts GET url on nam under these rules; the caller owns the reply. A target the
    // pre-checks refuse gets a reply that fails without any traffic; on the broker host a
    // handshake checkHandshake refuses ends the connection before the request is written,
    // and the reply fails when no connection is made within 10 s. The reply holds at most
    // kReadBuffer unread bytes, so the server waits until more is read. nam should serve this
    // client alone, since it reuses the connections it checked.
    QNetworkReply* get(QNetworkAccessManager& nam, const QUrl& url, core::Clock& clock) const;
    // Why reply failed: the text of the check that stopped it, else Qt's error text.
    static std::string failure(const QNetworkReply& reply);

private:
    BrokerClient(BrokerTrust trust, bool pinned);

    BrokerTrust trust_;
    std::set<std::string> pins_;
    bool pinned_ = false;
};

// The client for connections to uri.
BrokerClient brokerClient(const QUrl& uri, const BrokerTrust& trust);

}  // namespace lumora::protocol
