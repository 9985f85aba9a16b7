/*
 * Runs OpenSSL's chain verification over certificates that Qt delivers. verifyServerChain converts
 * them through DER, fills a store with roots from three sources, passes the rest of the server's
 * chain as untrusted helpers and sets purpose and host before the one verify call. Each failure
 * returns at once with its reason; nothing returned means the chain passed. The OpenSSL objects
 * live in unique_ptrs, so these early returns release them.
 */
#include "app/protocol/server_chain.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslConfiguration>

#include <memory>

namespace lumora::protocol {
namespace {

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the certificates in the stack as well as the stack, so whatever is pushed must be owned by
// it.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr toX509(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    // d2i_X509 moves the pointer it is given past what it has read, hence a separate variable. It
    // returns null for bytes it cannot parse, which callers must test.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &p, der.size()));
}

void addCertificates(X509_STORE* store, const QList<QSslCertificate>& certificates) {
    for (const QSslCertificate& certificate : certificates) {
        if (X509Ptr x = toX509(certificate)) {
            X509_STORE_add_cert(store, x.get());  // takes its own reference
        }
    }
}

// Adds to the store and reports nothing: if no root could be loaded, verification itself fails
// later for want of an issuer.
void addSystemRoots(X509_STORE* store) {
#ifdef _WIN32
    // OpenSSL knows no system store on Windows; Qt reads it (slowly, so once).
    static const QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    // The list is read on the first call and kept for the life of the process, so roots installed
    // later are not seen until a restart.
    addCertificates(store, roots);
#else
    // The hashed folder is read lazily, one issuer at a time; the bundle file, which takes
    // some 25 ms to read, only where there is no such folder.
    const char* folder = X509_get_default_cert_dir();
    if (QFileInfo(QString::fromLocal8Bit(folder)).isDir()) {
        X509_STORE_load_path(store, folder);
    } else {
        X509_STORE_load_file(store, X509_get_default_cert_file());
    }
#endif
}

}  // namespace

std::optional<std::string> verifyServerChain(const QList<QSslCertificate>& chain,
                                             const QList<QSslCertificate>& extraRoots,
                                             const QString& host) {
    if (chain.isEmpty()) {
        return "the server sent no certificate";
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackFree> intermediates(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    X509Ptr leaf = toX509(chain.first());
    // Covers failed allocations and an unreadable leaf; the calls below need all four pointers.
    if (!store || !intermediates || !context || !leaf) {
        return "the server's certificate could not be read";
    }
    addSystemRoots(store.get());
    addCertificates(store.get(), QSslConfiguration::defaultConfiguration().caCertificates());
    addCertificates(store.get(), extraRoots);
    // Starts at 1 because the leaf is passed on its own. These certificates only help to build a
    // path and are never roots. One that cannot be read is skipped, as the path may not need it.
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (X509Ptr x = toX509(chain[i])) {
            // release() hands the certificate to the stack, whose deleter frees it; keeping it in
            // x too would free it twice.
            sk_X509_push(intermediates.get(), x.release());
        }
    }
    // The context borrows the store, the leaf and the intermediates without owning them, so they
    // must stay alive until verification is done.
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1) {
        return "the server's certificate could not be checked";
    }
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    // A wildcard must fill its whole label: "*" may stand for one, "w*" may not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QByteArray name = host.toLatin1();
    // An IP literal is compared with the certificate's address entries, any other host with its
    // DNS names.
    const bool named = QHostAddress(host).isNull()
                           ? X509_VERIFY_PARAM_set1_host(param, name.constData(), name.size()) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
    // The empty test is needed because OpenSSL takes an empty host name as a request for no name
    // check and still reports success.
    if (host.isEmpty() || !named) {
        return "no host to check the server's certificate against";
    }
    // Only 1 means verified; 0 is a failed check and a negative value an error during it.
    if (X509_verify_cert(context.get()) != 1) {
        return std::string("the server's certificate is not trusted: ") +
               X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    }
    return std::nullopt;
}

}  // namespace lumora::protocol
