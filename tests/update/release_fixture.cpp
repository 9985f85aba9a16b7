/*
 * Builds signed release descriptions from keys made for the test. payload() gives the fields, and
 * document() serialises and signs them and wraps the result together with the signer's key and a
 * chain, whose links come from link(). Changes made to a payload before document() are covered by
 * the signature, while changes to the finished document are not.
 */
#include "tests/update/release_fixture.h"

#include "app/update/release_format.h"
#include "core/digest.h"
#include "core/encoding.h"

namespace lumora::update::testing {

std::string SigningKey::text() const {
    return core::base64Encode(pair.publicKey);
}

Json payload(const std::string& version, std::int64_t bytes, const std::string& sha256Hex,
             const std::string& expires) {
    return Json{{"product", std::string(kReleaseProduct)},
                {"expires", expires},
                {"exeSha256", sha256Hex},
                {"exeVersion", version},
                {"exeBytes", bytes}};
}

// The proof covers the texts of both keys, so to is signed exactly as it is spelt, even if it is
// not a proper key.
Json link(const SigningKey& from, const std::string& to) {
    return Json{{"from", from.text()},
                {"to", to},
                {"proof", core::base64Encode(core::ed25519Sign(from.pair.seed,
                                                               handoverMessage(from.text(), to)))}};
}

std::string document(const SigningKey& signer, const Json& payload, const Json& chain,
                     const std::optional<std::string>& signature) {
    // Dumped once, so the bytes that are signed and the bytes that are encoded cannot differ in
    // spacing or field order.
    const std::string bytes = payload.dump();
    return Json{{"signed", core::base64Encode(bytes)},
                {"signer", signer.text()},
                {"chain", chain},
                {"signature", core::base64Encode(
                                  signature.value_or(core::ed25519Sign(signer.pair.seed, bytes)))}}
        .dump();
}

std::string sha256Hex(const std::string& bytes) {
    return core::hexLower(core::sha256(bytes));
}

}  // namespace lumora::update::testing
