/*
 * Computes SHA-256 over memory or a file, HMAC-SHA-256, and a timing-neutral comparison. Both hash
 * functions take an initialised context from newSha256, feed it and close it with finish; the
 * smart pointer frees it on every way out.
 */
#include "core/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lumora::core {
namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx newSha256() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 unavailable");
    }
    return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
    std::string out(32, '\0');
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()), &len);
    out.resize(len);
    return out;
}

}  // namespace

std::string sha256(std::string_view bytes) {
    auto ctx = newSha256();
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return finish(ctx.get());
}

std::optional<std::string> sha256File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    auto ctx = newSha256();
    std::vector<char> buf(std::size_t{64} * 1024);
    // The last short read fails the stream yet still delivers bytes, so gcount decides what is
    // hashed: a 100,000-byte file gives 65,536, then 34,464.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) {
            EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
        }
    }
    // Reaching the end sets eofbit and failbit; badbit alone means the read broke off, and a
    // digest of half a file must not be returned.
    if (in.bad()) {
        return std::nullopt;
    }
    return finish(ctx.get());
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    // Room for the longest digest OpenSSL has; len then trims it to the bytes written.
    std::string out(EVP_MAX_MD_SIZE, '\0');
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()), &len);
    out.resize(len);
    return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    // The length test must come first, because CRYPTO_memcmp reads a.size() bytes from both sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumora::core
