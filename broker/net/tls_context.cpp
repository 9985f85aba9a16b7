/*
 * Builds the server context in a fixed order: both files are read before OpenSSL is touched, then
 * protocol and memory settings are applied, then the certificate chain and last the key, which is
 * checked against the leaf. The PEM text is parsed from memory, and any failure returns null with
 * error set.
 */
#include "broker/net/tls_context.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <openssl/err.h>
#include <openssl/pem.h>

namespace lumora::broker::net {
namespace {

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Bio memoryBio(const std::string& text) {
    // The BIO reads the text in place without copying it, so the string must outlive it.
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The first certificate becomes the leaf, the rest its chain. False when there is none.
bool useChain(SSL_CTX* ctx, const std::string& pem) {
    const Bio bio = memoryBio(pem);
    X509* leaf = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!leaf) {
        return false;
    }
    const bool ok = SSL_CTX_use_certificate(ctx, leaf) == 1;
    // The context took its own reference to the leaf, so this one is released whether or not the
    // call worked.
    X509_free(leaf);
    while (X509* extra = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // On success the context owns the certificate without a new reference; only a refused one
        // is freed here. The loop ends at the first read that yields no certificate, normally the
        // end of the text.
        if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
            X509_free(extra);
        }
    }
    return ok;
}

bool useKey(SSL_CTX* ctx, const std::string& pem) {
    const Bio bio = memoryBio(pem);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!key) {
        return false;
    }
    // The check compares the key with the certificate already in the context, so useChain() has to
    // run first.
    const bool ok = SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

TlsContext makeTlsContext(const std::string& chainPath, const std::string& keyPath,
                          std::string& error) {
    const auto chain = readFile(chainPath);
    if (!chain) {
        error = "cannot read the certificate " + chainPath;
        return nullptr;
    }
    const auto key = readFile(keyPath);
    if (!key) {
        error = "cannot read the private key " + keyPath;
        return nullptr;
    }
    TlsContext ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    // No resumption: kept sessions would cost memory for every link, and tickets a few
    // records and some CPU on every handshake for clients that do not come back with them.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx.get(), 0);
    // TLS 1.3 needs the zero count above, since this option alone would only make its tickets
    // stateful; for TLS 1.2 the option is what turns tickets off.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE |
                                    SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    if (!useChain(ctx.get(), *chain)) {
        error = "no certificate in " + chainPath;
        // OpenSSL's error queue belongs to the thread, so what is left in it could be blamed on a
        // later call.
        ERR_clear_error();
        return nullptr;
    }
    if (!useKey(ctx.get(), *key)) {
        error = "no usable private key in " + keyPath;
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

}  // namespace lumora::broker::net
