/*
 * Holds the hashing, encoding, signing and random helpers against fixed vectors and against each
 * other. The published vectors are kept as hex, so digests are compared in hex and the signature
 * inputs are turned into raw bytes first. Bad input is tested next to good input, since the
 * helpers answer it in different ways: an empty optional, false, or an exception. The random
 * helpers have no fixed answer and are judged by shape, range and spread over many draws.
 */
#include <gtest/gtest.h>

#include <QTemporaryFile>
#include <regex>
#include <set>

#include "core/digest.h"
#include "core/ed25519.h"
#include "core/encoding.h"
#include "core/random.h"

using namespace lumora::core;

namespace {
std::string unhex(std::string_view hex) {
    std::string out;
    // Takes two digits a step, so a trailing odd digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}
}  // namespace

TEST(Digest, KnownVectors) {
    EXPECT_EQ(hexLower(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexLower(sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // RFC 4231, test case 2.
    EXPECT_EQ(hexLower(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Digest, FileIsHashedAsAStreamAndAMissingFileGivesNothing) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    std::string big(200 * 1024 + 7, 'x');  // crosses the read buffer
    file.write(big.data(), static_cast<qint64>(big.size()));
    // The file is read again by its name, so bytes still in Qt's write buffer would be missing
    // from the digest.
    file.flush();
    EXPECT_EQ(sha256File(file.fileName().toStdString()), sha256(big));
    EXPECT_EQ(sha256File("/nonexistent/lumora"), std::nullopt);
}

TEST(Digest, ConstantTimeEqualNeedsSameLengthAndBytes) {
    EXPECT_TRUE(constantTimeEqual("abc", "abc"));
    EXPECT_TRUE(constantTimeEqual("", ""));
    EXPECT_FALSE(constantTimeEqual("abc", "abd"));
    EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
}

TEST(Encoding, Base64IsStrictStandardWithPadding) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // The bytes fb ff split into the six-bit values 62, 63 and 60, written "+/8=". The URL-safe
    // spelling "-_8=" of the same bits is refused, as are missing padding and whitespace.
    const std::vector<Case> cases = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"+/8=", std::string("\xfb\xff")},
        {"Zg", std::nullopt},
        {"Zg=", std::nullopt},
        {"Z===", std::nullopt},
        {"Zm=v", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"-_8=", std::nullopt},
        {"Zm 9v", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
        if (c.bytes) {
            // Encoding the result must give back the same text, so the accepted spelling is also
            // the one produced.
            EXPECT_EQ(base64Encode(*c.bytes), c.text);
        }
    }
}

TEST(Ed25519, Rfc8032VectorSignsAndVerifies) {
    // RFC 8032, section 7.1, test 1 (empty message).
    const std::string seed =
        unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    const std::string pub =
        unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string sig = unhex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
        "f9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_EQ(ed25519PublicKey(seed), pub);
    EXPECT_EQ(ed25519Sign(seed, ""), sig);
    EXPECT_TRUE(ed25519Verify(pub, "", sig));

    std::string flipped = sig;
    // One changed bit in the signature has to be enough for a refusal.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(ed25519Verify(pub, "", flipped));
    EXPECT_FALSE(ed25519Verify(pub, "x", sig));
    // A 31-byte key and a 63-byte signature make verification return false, while a seed of the
    // wrong length makes signing throw.
    EXPECT_FALSE(ed25519Verify(pub.substr(1), "", sig));
    EXPECT_FALSE(ed25519Verify(pub, "", sig.substr(1)));
    EXPECT_THROW(ed25519Sign("short", "m"), std::invalid_argument);
}

TEST(Ed25519, GeneratedPairsRoundTrip) {
    auto pair = ed25519Generate();
    EXPECT_EQ(pair.seed.size(), 32u);
    EXPECT_TRUE(ed25519Verify(pair.publicKey, "release", ed25519Sign(pair.seed, "release")));
}

TEST(Random, UuidsAreVersion4CanonicalLowercaseAndDistinct) {
    // The third group starts with the version digit 4, the fourth with 8, 9, a or b, which are the
    // variant bits 10.
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = uuidV4();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so one repeated id would leave 199.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, BelowStaysInRangeAndReachesEveryValue) {
    EXPECT_EQ(randomBelow(1), 0u);
    // No number lies below 0, yet a zero bound gives 0 like a bound of 1.
    EXPECT_EQ(randomBelow(0), 0u);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        // With even odds, one given value is missed by 2000 draws with a chance of about e^-32, so
        // a missing value points to a bias and not to bad luck.
        auto v = randomBelow(62);
        ASSERT_LT(v, 62u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 62u);
    EXPECT_EQ(randomBytes(0), "");
    EXPECT_EQ(randomBytes(33).size(), 33u);
}
