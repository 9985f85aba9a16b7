/*
 * Wraps OpenSSL's raw-key interface for Ed25519. A private key is stored only as its 32-byte seed,
 * and the OpenSSL key object is rebuilt from it for each call and freed on return. Signing reports
 * failure by throwing, while verification folds every failure into false.
 */
#include "core/ed25519.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "core/random.h"

namespace lumora::core {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

Pkey privateKey(std::string_view seed) {
    // Checked before OpenSSL sees it. Signing and public key derivation both come through here, so
    // both throw for a wrong length.
    if (seed.size() != 32) {
        throw std::invalid_argument("Ed25519 seed must be 32 bytes");
    }
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
    if (!key) {
        throw std::runtime_error("Ed25519 key rejected");
    }
    return key;
}

}  // namespace

Ed25519KeyPair ed25519Generate() {
    Ed25519KeyPair pair;
    pair.seed = randomBytes(32);
    // The public key is derived from the seed, so the two halves of a pair always belong together.
    pair.publicKey = ed25519PublicKey(pair.seed);
    return pair;
}

std::string ed25519PublicKey(std::string_view seed) {
    Pkey key = privateKey(seed);
    std::string out(32, '\0');
    size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
}

std::string ed25519Sign(std::string_view seed, std::string_view message) {
    Pkey key = privateKey(seed);
    MdCtx ctx(EVP_MD_CTX_new());
    std::string sig(64, '\0');
    // Goes in as the room available in sig and comes back as the length written.
    size_t len = sig.size();
    // The digest argument stays null because Ed25519 does its own hashing, and the message must be
    // passed whole in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       bytes(message), message.size()) != 1) {
        throw std::runtime_error("Ed25519 signing failed");
    }
    return sig;
}

bool ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
    if (publicKey.size() != 32 || signature.size() != 64) {
        return false;
    }
    Pkey key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // OpenSSL answers 1 for a match and 0 or a negative number otherwise, so testing for nonzero
    // would accept errors.
    return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                            message.size()) == 1;
}

}  // namespace lumora::core
