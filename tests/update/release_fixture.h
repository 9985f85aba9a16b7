#pragma once
// Signed release descriptions made in the test, with keys, hand-over links and payloads
// that can each be spoilt on purpose.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ed25519.h"

namespace lumora::update::testing {

using Json = nlohmann::ordered_json;

struct SigningKey {
    core::Ed25519KeyPair pair = core::ed25519Generate();
    std::string text() const;  // base64 public key
};

// A valid payload for kind "exe"; fields can be replaced or removed afterwards.
Json payload(const std::string& version, std::int64_t bytes, const std::string& sha256Hex,
             const std::string& expires = "2025-12-01T00:00:00Z");
// {from, to, proof} with proof made by from over the hand-over message.
Json link(const SigningKey& from, const std::string& to);
// The whole document; signature replaces the real one when given (raw bytes).
std::string document(const SigningKey& signer, const Json& payload,
                     const Json& chain = Json::array(),
                     const std::optional<std::string>& signature = std::nullopt);

// Lowercase hex SHA-256 of bytes.
std::string sha256Hex(const std::string& bytes);

}  // namespace lumora::update::testing
