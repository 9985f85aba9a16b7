#pragma once
// Judges the certificate chain a TLS server presented, the way the TLS stack would have:
// it must lead to a trusted root (the system's, the process's TLS defaults and the given
// extra ones), suit a TLS server, be valid now and name host. The broker's sockets leave
// this to us, so that nothing is sent before the key has been judged too.

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <optional>
#include <string>

namespace lumora::protocol {

// Nothing when chain (the server's own certificate first) is sound for host, else why not.
std::optional<std::string> verifyServerChain(const QList<QSslCertificate>& chain,
                                             const QList<QSslCertificate>& extraRoots,
                                             const QString& host);

}  // namespace lumora::protocol
