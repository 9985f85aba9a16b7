#pragma once
// The broker's one TLS server context, shared by every connection: its certificate chain
// and key are read once, and no CA folder is ever loaded (clients are not asked for
// certificates).

#include <memory>
#include <string>

#include <openssl/ssl.h>

namespace lumora::broker::net {

using TlsContext = std::shared_ptr<SSL_CTX>;

// Reads a PEM chain and a PEM key (EC or RSA). Nothing, and error naming the file, when
// either cannot be read or used.
TlsContext makeTlsContext(const std::string& chainPath, const std::string& keyPath,
                          std::string& error);

}  // namespace lumora::broker::net
