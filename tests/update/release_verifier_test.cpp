// Which signed release descriptions are accepted, and why the others are not.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <functional>

#include "app/update/release_format.h"
#include "app/update/release_verifier.h"
#include "app/update/update_info.h"
#include "core/encoding.h"
#include "core/fake_clock.h"
#include "tests/update/release_fixture.h"

using namespace lumora;
using namespace lumora::update;
using namespace lumora::update::testing;

namespace {

// Has the shape of a SHA-256 digest in lowercase hex. No file stands behind it, as the verifier is
// given only the description.
const std::string kDigest(64, 'a');

// The verifier is told about trusted alone. The other two keys can win trust only through links in
// the chain.
struct Keys {
    SigningKey trusted, second, third;
};

// One row of the table: make builds the document from that row's keys, and error and signer say
// what verify must do with it.
struct Case {
    const char* name;
    std::function<std::string(const Keys&)> make;
    // An empty string is not the same as nothing: it expects a refusal whose what() is empty.
    std::optional<std::string> error;  // nothing: accepted
    int signer = 0;                    // accepted: 0 trusted, 1 second, 2 third
};

// An acceptable payload for build 1005 with a size of 10 bytes. The refusal cases each spoil one
// thing about it or about what surrounds it.
Json good() {
    return payload("1.0.1005+1005", 10, kDigest);
}

// Works on its own copy and changes the field before document() signs it. The signature therefore
// fits the changed payload, and a refusal is about the field's value.
Json withField(Json p, const char* key, Json value) {
    p[key] = std::move(value);
    return p;
}

}  // namespace

TEST(ReleaseVerifier, AcceptsOnlyWhatTheTrustedKeySignedOrHandedOver) {
    const std::vector<Case> cases = {
        {"trusted key, no chain", [](const Keys& k) { return document(k.trusted, good()); },
         std::nullopt, 0},
        {"one hand-over",
         [](const Keys& k) {
             // link() takes the key that hands over and the text of the key that receives, so this
             // chain leads from trusted to second, the signer.
             return document(k.second, good(), Json::array({link(k.trusted, k.second.text())}));
         },
         std::nullopt, 1},
        {"two hand-overs in order",
         [](const Keys& k) {
             // The order matters: trusted leads to second, and only then does the link from second
             // count.
             return document(
                 k.third, good(),
                 Json::array({link(k.trusted, k.second.text()), link(k.second, k.third.text())}));
         },
         std::nullopt, 2},
        {"links from older keys are passed over",
         [](const Keys& k) {
             // The verifier has never heard of this key. Its links come before the one from
             // trusted, and the second of them has a number in "to" and no proof, so a link that
             // is passed over must not have its other fields judged.
             SigningKey older;
             return document(k.second, good(),
                             Json::array({link(older, k.trusted.text()),
                                          Json{{"from", older.text()}, {"to", 7}},
                                          link(k.trusted, k.second.text())}));
         },
         std::nullopt, 1},
        {"two hand-overs out of order",
         [](const Keys& k) {
             // The same links as above, swapped. While trusted is the current key, the link from
             // second is passed over; the next link then makes second current, and the chain ends
             // there without reaching third.
             return document(
                 k.third, good(),
                 Json::array({link(k.second, k.third.text()), link(k.trusted, k.second.text())}));
         },
         "Unknown signing key"},
        {"signer nobody handed over to", [](const Keys& k) { return document(k.second, good()); },
         "Unknown signing key"},
        {"257 links",
         [](const Keys& k) {
             // The first link alone would make second a good signer. The 256 that follow come from
             // third and would be passed over, so what is refused is the length, 1 + 256 = 257.
             Json chain = Json::array({link(k.trusted, k.second.text())});
             for (int i = 0; i < 256; ++i) {
                 chain.push_back(link(k.third, k.third.text()));
             }
             return document(k.second, good(), chain);
         },
         ""},
        {"hand-over back to a key already trusted",
         [](const Keys& k) {
             // The signer is the very key the verifier starts with and would pass with an empty
             // chain. The circle from trusted to second and back is what gets the document
             // refused.
             return document(
                 k.trusted, good(),
                 Json::array({link(k.trusted, k.second.text()), link(k.second, k.trusted.text())}));
         },
         ""},
        {"hand-over with a forged proof",
         [](const Keys& k) {
             // Third makes the proof, then the link is relabelled as coming from trusted. It is no
             // longer passed over as a stranger's link, so its proof has to be checked and fails.
             Json forged = link(k.third, k.second.text());
             forged["from"] = k.trusted.text();
             return document(k.second, good(), Json::array({forged}));
         },
         ""},
        {"hand-over to a key spelt differently",
         [](const Keys& k) {
             // The last character's lowest bit is unused: the same bytes, another text.
             static const std::string alphabet =
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
             // A 32-byte key is 42 full base64 characters, one more that carries its last four
             // bits, and a padding sign. Index 42 is that last character; flipping its lowest bit
             // turns an E (4) into an F (5), for example.
             std::string odd = k.second.text();
             odd[42] = alphabet[alphabet.find(odd[42]) ^ 1];
             // Guards the premise of the case: both texts decode to the same bytes, so only the
             // spelling can be the reason for the refusal.
             EXPECT_EQ(core::base64Decode(odd), core::base64Decode(k.second.text()));
             // The link is made by trusted for the odd spelling itself, so the proof is not what
             // is wrong here.
             return document(k.second, good(), Json::array({link(k.trusted, odd)}));
         },
         ""},
        {"another product",
         [](const Keys& k) { return document(k.trusted, withField(good(), "product", "other")); },
         "Invalid or expired release"},
        {"uppercase digest",
         [](const Keys& k) {
             // Still 64 hex digits, but in capitals, so a digest is accepted in one spelling only.
             return document(k.trusted, withField(good(), "exeSha256", std::string(64, 'A')));
         },
         "Invalid or expired release"},
        {"expired",
         [](const Keys& k) {
             // One second before the clock's 09:30:00.
             return document(k.trusted, withField(good(), "expires", "2025-03-01T09:29:59Z"));
         },
         "Invalid or expired release"},
        {"expiry without a zone",
         [](const Keys& k) {
             // The date itself is within the allowed range. Without a zone it names no single
             // moment, and the message differs from the one for an expired release.
             return document(k.trusted, withField(good(), "expires", "2025-06-01T00:00:00"));
         },
         "срок действия выпуска указан не датой и временем с поясом"},
        {"expiry as a bare date",
         [](const Keys& k) {
             return document(k.trusted, withField(good(), "expires", "2025-06-01"));
         },
         "срок действия выпуска указан не датой и временем с поясом"},
        {"expiry more than 400 days ahead",
         [](const Keys& k) {
             // 400 days after 2025-03-01 is 2026-04-05: 365 days to 2026-03-01 and 35 more. This
             // is one second past that moment.
             return document(k.trusted, withField(good(), "expires", "2026-04-05T09:30:01Z"));
         },
         "Invalid or expired release"},
        {"expiry 400 days ahead, with an offset",
         [](const Keys& k) {
             // 12:30 at +03:00 is 09:30 UTC, exactly 400 days ahead. The limit itself is allowed,
             // and the offset has to be applied before comparing.
             return document(k.trusted, withField(good(), "expires", "2026-04-05T12:30:00+03:00"));
         },
         std::nullopt},
        {"63-byte signature",
         [](const Keys& k) {
             // A signature of the wrong length is refused without a message, unlike one of the
             // right length that does not match.
             return document(k.trusted, good(), Json::array(), std::string(63, 'x'));
         },
         ""},
        {"65-byte signature",
         [](const Keys& k) {
             return document(k.trusted, good(), Json::array(), std::string(65, 'x'));
         },
         ""},
        {"signature of other bytes",
         [](const Keys& k) {
             // A genuine signature by the trusted key, only made over other bytes.
             return document(k.trusted, good(), Json::array(),
                             core::ed25519Sign(k.trusted.pair.seed, "other"));
         },
         "Invalid release signature"},
        {"no chain field",
         [](const Keys& k) {
             // An empty chain must still be written out. The first case passes no chain and is
             // accepted, so document() writes the field by itself; here it is taken out again.
             Json d = Json::parse(document(k.trusted, good()));
             d.erase("chain");
             return d.dump();
         },
         "в описании выпуска нет поля \"chain\""},
        {"not JSON", [](const Keys&) { return std::string("{oops"); },
         "описание выпуска — не объект JSON"},
    };
    // The dates in the table are counted from this moment, and the clock does not move during the
    // test.
    core::FakeClock clock;  // 2025-03-01T09:30:00Z
    for (const Case& c : cases) {
        Keys keys;
        const Keys* k = &keys;
        // Built outside the try block, so that an error while making the document is not taken for
        // the verifier's refusal.
        const std::string doc = c.make(keys);
        try {
            // A new verifier for each case, so no key learned from one chain carries over to the
            // next.
            const SignedRelease release =
                ReleaseVerifier(keys.trusted.text()).verify(doc, "exe", clock.now());
            EXPECT_FALSE(c.error) << c.name << " was accepted";
            const SigningKey* signers[] = {&k->trusted, &k->second, &k->third};
            // signer is the text of the key that signed, at the end of the chain, not the key the
            // verifier was given.
            EXPECT_EQ(release.signer, signers[c.signer]->text()) << c.name;
            EXPECT_EQ(release.digest, kDigest) << c.name;
            // The payload comes back as text that parseVersionJson can read, so a caller can take
            // the version from what was verified.
            EXPECT_EQ(parseVersionJson(release.payload, "exe")->build, 1005) << c.name;
        } catch (const ReleaseError& e) {
            // ASSERT rather than EXPECT, because the next line reads the optional. It ends the
            // whole test, so later cases do not run after an unexpected refusal.
            ASSERT_TRUE(c.error) << c.name << " was refused: " << e.what();
            EXPECT_EQ(e.what(), *c.error) << c.name;
        }
    }
}

TEST(ReleaseVerifier, AMalformedTrustedKeyTrustsNothing) {
    core::FakeClock clock;
    SigningKey key;
    // Construction and verify are one statement, so the test holds whichever of them throws.
    EXPECT_THROW(ReleaseVerifier("not a key").verify(document(key, good()), "exe", clock.now()),
                 ReleaseError);
}

TEST(SignedRelease, MatchesTheWholeFileUntilItExpires) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("setup.exe").toStdString();
    const std::string content(100'000, 'z');
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // matches() reads it.
    std::ofstream(path, std::ios::binary) << content;
    core::FakeClock clock;
    // The signer and payload are mere fillers: matches() is tested on the digest and the expiry.
    const SignedRelease release{"k", "{}", sha256Hex(content), clock.now() + std::chrono::hours(1)};
    EXPECT_TRUE(release.matches(path, clock.now()));
    // The moment of expiry already counts as expired.
    EXPECT_FALSE(release.matches(path, clock.now() + std::chrono::hours(1)));
    EXPECT_FALSE(release.matches(dir.filePath("missing").toStdString(), clock.now()));
    std::string changed = content;
    changed[54'321] = 'y';
    // One byte in the middle differs and the length stays 100,000, so neither the size nor the
    // start of the file would give the change away.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
    EXPECT_FALSE(release.matches(path, clock.now()));
}

TEST(UpdateInfo, VersionsAndPayloads) {
    EXPECT_EQ(buildOf("1.0.1005+1005"), 1005);
    // Nine digits still fit a 32-bit int; the ten-digit build in the list below is refused.
    EXPECT_EQ(buildOf("9999.9999.999999+999999999"), 999999999);
    // No build, ten digits, nothing after the plus, a leading letter, a trailing space: the whole
    // text has to fit the pattern, not just a part of it.
    for (const char* bad : {"1.2.3", "1.0.1005+1234567890", "1.0.1005+", "v1.0.1+1", "1.0.1+1 "}) {
        EXPECT_FALSE(buildOf(bad)) << bad;
    }
    const auto info = parseVersionJson(R"({"exeVersion":"1.0.1005+1005","exeBytes":7})", "exe");
    ASSERT_TRUE(info);
    // The label is the version without the plus and the build.
    EXPECT_EQ(info->label(), "1.0.1005");
    EXPECT_EQ(info->bytes, 7);
    // Each kind reads its own fields, so one payload describes both installers.
    const std::string both =
        R"({"exeVersion":"1.0.1005+1005","exeBytes":7,"debVersion":"1.0.1006+1006","debBytes":9})";
    EXPECT_EQ(parseVersionJson(both, "deb")->build, 1006);
    // The size must be a whole number above zero and written as a number. Unreadable input gives
    // an empty result and no exception.
    for (const char* bad : {R"({"exeVersion":"1.2.3","exeBytes":7})",
                            R"({"exeVersion":"1.0.1005+1005","exeBytes":0})",
                            R"({"exeVersion":"1.0.1005+1005","exeBytes":7.5})",
                            R"({"exeVersion":"1.0.1005+1005","exeBytes":"7"})",
                            R"({"exeVersion":"1.0.1005+1005"})", "[]", "not json"}) {
        EXPECT_FALSE(parseVersionJson(bad, "exe")) << bad;
    }
}

TEST(ReleaseFormat, HandOverMessageIsLabelThenBothKeysOnTheirOwnLines) {
    // Compared to the last newline, because a signature covers every byte of the message it is
    // made over.
    EXPECT_EQ(handoverMessage("A=", "B="), "lumora-release-handover-v1\nA=\nB=\n");
}
