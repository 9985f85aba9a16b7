// labels: broker protocol
// The broker's parts that need no network: its config file, address blocks, secret
// proofs, TURN credentials and the portal consent offer shared with the device.
#include <gtest/gtest.h>

#include <QHostAddress>
#include "app/protocol/consent_offer.h"

#include "broker/broker_config.h"
#include "broker/secret_proof.h"
#include "broker/turn_credentials.h"

namespace lumora::broker {
namespace {

using nlohmann::json;

// Paths are resolved against the directory passed as the second argument: "tls/chain.pem" becomes
// "/srv/broker/tls/chain.pem", while the absolute key path stays as written. The unknown
// someFutureKey must not make reading fail, so a config may carry keys this broker does not know.
TEST(BrokerConfig, DefaultsAndRelativePaths) {
    std::string error;
    auto c =
        BrokerConfig::fromJson(json::parse(R"({"host": "127.0.0.1", "certificate": "tls/chain.pem",
                        "privateKey": "/etc/key.pem", "downloadDir": "download",
                        "someFutureKey": [1, 2]})"),
                               "/srv/broker", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->certificate, "/srv/broker/tls/chain.pem");
    EXPECT_EQ(c->privateKey, "/etc/key.pem");
    EXPECT_EQ(c->downloadDir, "/srv/broker/download");
    EXPECT_EQ(c->port, 8443);
    // With no stunUrls in the file the list is built from the configured host, so it changes when
    // host does.
    EXPECT_EQ(c->stunUrls, std::vector<std::string>{"stun:127.0.0.1:3478"});
    EXPECT_FALSE(c->turn);
    EXPECT_EQ(c->guestSessionSeconds, 600);
    EXPECT_EQ(c->codeSeconds, 120);
    EXPECT_EQ(c->maxSessions, 10);
    EXPECT_EQ(c->maxHandshakesPerAddress, 32);
    EXPECT_EQ(c->maxLinksPerAddress, 1000);
    EXPECT_TRUE(c->portalTokens.empty());
    EXPECT_TRUE(c->bannedAddresses.empty());
    // The default database name goes through the same path resolution as a name given in the file.
    EXPECT_EQ(c->database, "/srv/broker/broker.db");
    EXPECT_EQ(c->expireUnseenDays, 180);
    EXPECT_EQ(c->recordLimits().count, 10000u);
    EXPECT_EQ(c->recordLimits().bytes, 16u * 1024 * 1024);
}

// Gives the optional keys values that differ from the defaults, so a key that was silently skipped
// shows up as its default in the checks below.
TEST(BrokerConfig, FullFileReadsEveryKey) {
    std::string error;
    auto c = BrokerConfig::fromJson(json::parse(R"({
        "host": "::1", "port": 9443, "certificate": "c", "privateKey": "k",
        "stunUrls": [], "turn": {"urls": ["turn:h:3478"], "secret": "s", "ttlSeconds": 600},
        "guestSessionSeconds": 60, "codeSeconds": 30, "maxSessions": 2,
        "maxHandshakesPerAddress": 5, "maxLinksPerAddress": 7,
        "unlimitedSupportIds": ["a"], "unlimitedDeviceIds": ["b"], "bannedDeviceIds": ["c"],
        "bannedAddresses": ["::ffff:10.0.0.1", "fd00:1::5", "fd00:1::9:0:0:1/64", "203.0.113.9/24"],
        "portalTokens": {"T": {"nickname": "ivan", "userId": 42}},
        "database": "state/b.db", "expireUnseenDays": 30, "keptSessions": 5,
        "keptSessionKiB": 100})"),
                                    "/x", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->port, 9443);
    // An explicit empty list stays empty; the URL derived from host fills in only when the key is
    // absent.
    EXPECT_TRUE(c->stunUrls.empty());
    ASSERT_TRUE(c->turn);
    EXPECT_EQ(c->turn->ttlSeconds, 600);
    EXPECT_EQ(c->maxSessions, 2);
    EXPECT_EQ(c->maxHandshakesPerAddress, 5);
    EXPECT_EQ(c->maxLinksPerAddress, 7);
    EXPECT_EQ(c->unlimitedDeviceIds.count("b"), 1u);
    EXPECT_EQ(c->portalTokens.at("T").userId, 42);
    EXPECT_EQ(c->bannedAddresses,
              (std::set<std::string>{"10.0.0.1", "fd00:1::/64", "203.0.113.0/24"}));
    EXPECT_EQ(c->database, "/x/state/b.db");
    EXPECT_EQ(c->expireUnseenDays, 30);
    EXPECT_EQ(c->recordLimits().count, 5u);
    EXPECT_EQ(c->recordLimits().bytes, 100u * 1024);
}

// Each refused config must also leave an error that names the offending key, since that text is
// what tells an operator where to look.
TEST(BrokerConfig, BadValuesNameTheirKey) {
    // Holds the required keys without the braces, so a case can append one bad key and fail for
    // that reason alone.
    const std::string base = R"("host": "127.0.0.1", "certificate": "c", "privateKey": "k")";
    // The expected names keep their JSON quotes, so a longer key containing the same word does not
    // match. Among the edge values, 1.5 must not be truncated to 1, a prefix of 33 exceeds the 32
    // bits of an IPv4 address, and 18446744073709551615 is 2^64 - 1, which would turn into -1 if
    // it were wrapped into a signed 64-bit integer.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"certificate": "c", "privateKey": "k"})", "\"host\""},
        {R"({"host": "127.0.0.1", "privateKey": "k"})", "\"certificate\""},
        {R"({"host": "broker.example", "certificate": "c", "privateKey": "k"})", "\"host\""},
        {"{" + base + R"(, "port": "8443"})", "\"port\""},
        {"{" + base + R"(, "port": 70000})", "\"port\""},
        {"{" + base + R"(, "codeSeconds": 1.5})", "\"codeSeconds\""},
        {"{" + base + R"(, "maxSessions": 0})", "\"maxSessions\""},
        {"{" + base + R"(, "maxLinksPerAddress": 0})", "\"maxLinksPerAddress\""},
        {"{" + base + R"(, "stunUrls": "stun:x"})", "\"stunUrls\""},
        {"{" + base + R"(, "turn": {"urls": ["turn:x"]}})", "\"turn\""},
        {"{" + base + R"(, "bannedAddresses": ["nonsense"]})", "\"bannedAddresses\""},
        {"{" + base + R"(, "bannedAddresses": ["10.0.0.0/33"]})", "\"bannedAddresses\""},
        {"{" + base + R"(, "portalTokens": {"T": {"nickname": "x", "userId": 0}}})",
         "\"portalTokens.userId\""},
        {"{" + base + R"(, "guestSessionSeconds": 18446744073709551615})",
         "\"guestSessionSeconds\""},
        {"{" + base + R"(, "database": ""})", "\"database\""},
        {"{" + base + R"(, "expireUnseenDays": 0})", "\"expireUnseenDays\""},
        {"{" + base + R"(, "keptSessions": 0})", "\"keptSessions\""},
        {"{" + base + R"(, "keptSessionKiB": 1})", "\"keptSessionKiB\""},
        {"[1]", "one JSON object"},
    };
    for (const auto& [text, named] : cases) {
        // Fresh for each case, so a message left by an earlier one cannot satisfy the search.
        std::string error;
        EXPECT_FALSE(BrokerConfig::fromJson(json::parse(text), "/x", error)) << text;
        EXPECT_NE(error.find(named), std::string::npos) << text << " -> " << error;
    }
}

// An IPv6 address is reduced to its first 64 bits, so changing the lower half does not give a
// client a new count: 2001:db8:1:2::1 and the long address above it share a block, while
// 2001:db8:1:3::1 has another. An IPv4 address counts alone, and its mapped IPv6 form must give
// the same key.
TEST(AddressBlock, IPv6CountsPerSlash64AndIPv4PerAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"10.0.0.7", "10.0.0.7"},
        {"::ffff:10.0.0.7", "10.0.0.7"},
    };
    for (const auto& [address, block] : cases) {
        EXPECT_EQ(addressBlock(QHostAddress(address)), block) << address;
    }
}

TEST(SecretProof, MatchesOnlyItsSecretAndNeverHoldsIt) {
    const std::string secret = "AbRjMoPzYsCfKlUmIqJdVhLuUv7917813344fwhqoqvhtxhe";
    const auto proof = SecretProof::make(secret);
    EXPECT_TRUE(SecretProof::matches(proof, secret));
    EXPECT_EQ(proof.find(secret), std::string::npos);
    EXPECT_NE(SecretProof::make(secret), proof);  // salted: equal secrets do not show
    // One character missing at the front, one added at the end, and nothing at all: a comparison
    // of only a prefix or a suffix would let one of these through.
    for (const std::string& wrong : {secret.substr(1), secret + "x", std::string()}) {
        EXPECT_FALSE(SecretProof::matches(proof, wrong)) << wrong;
    }
    // A stored value that is not a proof matches nothing, not even the identical text, so a plain
    // secret in the proof's place does not work as one.
    EXPECT_FALSE(SecretProof::matches(secret, secret));
    EXPECT_FALSE(SecretProof::matches("", secret));
}

// The username is the given time, a colon and the id, and the credential is the Base64 of an
// HMAC-SHA1 keyed with the shared secret. The time appears unchanged, so the caller must already
// have added the lifetime.
TEST(TurnCredentials, CoturnRestScheme) {
    // Reference value from Python's hmac module.
    const auto c = turnCredentials("turn-secret", "s-1", 1740825000);
    EXPECT_EQ(c.username, "1740825000:s-1");
    EXPECT_EQ(c.credential, "tJm5i6KwqMKbYeK2WpQNKb+M2El=");
}

}  // namespace
}  // namespace lumora::broker

namespace lumora::protocol {
namespace {

// These three values are bound into the signature but are not part of the offer's JSON, so the
// verifying side has to supply them itself.
const ConsentSubject kSubject{"dev-1", "sess-1", "tarvo:ivan"};

TEST(ConsentOffer, SignatureMatchesAnIndependentComputation) {
    // Reference value from Python's hmac module over the six lines.
    const auto offer =
        ConsentOffer::sign("device-secret", kSubject, 42, "free:initial", 1740821400000);
    EXPECT_EQ(offer.signature, "293af36cce4507547016a959556cdabc3599b226c1c0f62d3811ee2b3053e5ab");
    // Compares the dumped text, which pins the order of the fields as well as their values.
    EXPECT_EQ(offer.toJson().dump(),
              R"({"userId":42,"scope":"free:initial","issuedAt":1740821400000,"signature":")" +
                  offer.signature + "\"}");
    EXPECT_TRUE(offer.verify("device-secret", kSubject));
}

TEST(ConsentOffer, AnyChangedInputFailsVerification) {
    const auto offer = ConsentOffer::sign("device-secret", kSubject, 42, "free:initial", 1000);
    // Edits copies of the good offer, subject and secret, so every check starts from the same
    // valid state; true means that verification failed.
    auto changed = [&](auto edit) {
        ConsentOffer o = offer;
        ConsentSubject s = kSubject;
        std::string secret = "device-secret";
        edit(o, s, secret);
        return !o.verify(secret, s);
    };
    EXPECT_TRUE(changed([](ConsentOffer&, ConsentSubject&, std::string& k) { k = "other"; }));
    EXPECT_TRUE(changed([](ConsentOffer&, ConsentSubject& s, std::string&) { s.deviceId = "d2"; }));
    EXPECT_TRUE(changed([](ConsentOffer&, ConsentSubject& s, std::string&) { s.sessionId = "x"; }));
    EXPECT_TRUE(changed([](ConsentOffer&, ConsentSubject& s, std::string&) { s.accountId = "y"; }));
    EXPECT_TRUE(changed([](ConsentOffer& o, ConsentSubject&, std::string&) { o.userId = 43; }));
    EXPECT_TRUE(changed([](ConsentOffer& o, ConsentSubject&, std::string&) { o.issuedAt = 1001; }));
    EXPECT_TRUE(changed([](ConsentOffer& o, ConsentSubject&, std::string&) {
        o.scope = "bound:00000000-0000-0000-0000-000000000000";
    }));
    // A field boundary moved between lines must not give the same signature.
    EXPECT_TRUE(changed([](ConsentOffer&, ConsentSubject& s, std::string&) {
        // Written one value per line, this subject gives dev-1, sess-1, an empty line and
        // tarvo:ivan, where the original has no empty line.
        s.deviceId = "dev-1\nsess-1";
        s.sessionId = "";
    }));
}

// Reading checks only the form of the fields. No secret is involved, so the made-up signature of
// 64 letters is accepted here and only verify can tell whether it is genuine.
TEST(ConsentOffer, ReadingChecksTypesAndRanges) {
    const std::string sig(64, 'a');
    auto read = [&](const std::string& fields) {
        return ConsentOffer::fromJson(nlohmann::ordered_json::parse("{" + fields + "}"))
            .has_value();
    };
    // A valid tail shared by the cases on userId and scope, so that only the field under test can
    // cause a refusal.
    const std::string rest = R"("issuedAt": 1, "signature": ")" + sig + "\"";
    EXPECT_TRUE(read(R"("userId": 1, "scope": "free:initial", )" + rest));
    EXPECT_TRUE(read(
        R"("userId": 2147483647, "scope": "bound:0a1b2c3d-0000-4fff-8aaa-0123456789ab", )" + rest));
    // The accepted range is 1 to 2147483647, the largest signed 32-bit integer, so 2147483648 is
    // the first value too high. A quoted number and 1.0 are refused for their type, although both
    // look like usable ids.
    for (const char* user : {"0", "2147483648", "\"7\"", "1.0", "-1"}) {
        EXPECT_FALSE(
            read(std::string(R"("userId": )") + user + R"(, "scope": "free:initial", )" + rest))
            << user;
    }
    // Scopes are matched exactly: upper case, a trailing space, an unknown prefix and "bound:"
    // without a UUID are all refused.
    for (const char* scope :
         {"FREE:INITIAL", "free:0A1B2C3D-0000-4FFF-8AAA-0123456789AB", "bound:initial",
          "free:initial ", "other:0a1b2c3d-0000-4fff-8aaa-0123456789ab"}) {
        EXPECT_FALSE(read(R"("userId": 1, "scope": ")" + std::string(scope) + "\", " + rest))
            << scope;
    }
    EXPECT_FALSE(read(R"("userId": 1, "scope": "free:initial", "issuedAt": 0, "signature": ")" +
                      sig + "\""));
    // Fits easily in 64 bits, so the refusal comes from an explicit upper limit and not from
    // overflow.
    EXPECT_FALSE(read(
        R"("userId": 1, "scope": "free:initial", "issuedAt": 8640000000000001, "signature": ")" +
        sig + "\""));
    // The signature must be lower-case hex; the same length in upper case is refused.
    EXPECT_FALSE(read(R"("userId": 1, "scope": "free:initial", "issuedAt": 1, "signature": ")" +
                      std::string(64, 'A') + "\""));
    EXPECT_FALSE(read(R"("userId": 1, "scope": "free:initial", "issuedAt": 1)"));
}

}  // namespace
}  // namespace lumora::protocol
