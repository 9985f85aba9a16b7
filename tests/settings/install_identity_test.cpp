/*
 * Checks how an id-and-secret pair is made, loaded and replaced, with a fake standing in for
 * protected storage. Each call to device() or support() reads through a SecretStore, which looks
 * in the fake first and then in the preference store. A usable pair comes back unchanged, while an
 * incomplete or too short one is replaced as a whole and written back. Read and write failures
 * must come out as SecretStoreError.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QTemporaryDir>

#include <set>

#include "app/settings/install_identity.h"
#include "tests/settings/settings_test_helpers.h"
#include "tests/testkit/fake_secret_storage.h"
#include "tests/testkit/task_wait.h"

using lumora::platform::PreferenceStore;
using lumora::settings::InstallIdentity;
using lumora::settings::SecretStore;
using lumora::settings::SecretStoreError;
using lumora::testkit::FakeSecretStorage;
using lumora::testkit::isUuidV4;

namespace {

// 62 characters: 26 capitals, 26 small letters and 10 digits. The last test uses them both ways: a
// drawn character must be in here, and each one in here must be drawn.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The letter takes two bytes in UTF-8, so cyrillic(31) is 31 characters but 62 bytes. A byte count
// would let it pass the limit of 32.
std::string cyrillic(int letters) {
    std::string text;
    for (int i = 0; i < letters; ++i) {
        text += "ж";
    }
    return text;
}

// Members are built in the order they are declared, so dir, prefs and storage must stay above
// store, which is built from them.
struct Identity : testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> prefs =
        PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    FakeSecretStorage storage;
    SecretStore store{*prefs, storage};

    InstallIdentity device() {
        return lumora::testkit::waitOrThrow(InstallIdentity::device(store));
    }
};

}  // namespace

TEST_F(Identity, FirstStartMakesTwoDifferentWellFormedIdentitiesAndStoresAllFourKeys) {
    InstallIdentity d = device();
    InstallIdentity s = lumora::testkit::waitOrThrow(InstallIdentity::support(store));
    EXPECT_TRUE(isUuidV4(d.id)) << d.id;
    EXPECT_TRUE(isUuidV4(s.id)) << s.id;
    EXPECT_NE(d.id, s.id);
    EXPECT_NE(d.secret, s.secret);
    EXPECT_EQ(d.secret.size(), 48u);
    // The whole map is compared, so an unexpected fifth key would fail as well as a missing one.
    EXPECT_EQ(storage.values(),
              (std::map<std::string, std::string>{{"device.id", d.id},
                                                  {"device.secret", d.secret},
                                                  {"support.installId", s.id},
                                                  {"support.installSecret", s.secret}}));
    EXPECT_EQ(device(), d);  // the next start loads the same pair
}

TEST_F(Identity, ReplacesBothValuesWhenEitherIsMissingOrTheSecretIsTooShort) {
    const std::string id = "6f1c2a4e-8b3d-4f5a-9c7e-1d2b3a4c5e6f";
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> secret;
        bool kept;
    };
    for (const Case& c :
         {Case{id, std::string(32, 'k'), true}, Case{id, std::string(31, 'k'), false},
          Case{std::nullopt, std::string(48, 'k'), false}, Case{id, std::nullopt, false},
          Case{id, std::string(), false},
          // Counted in characters, not bytes: 31 two-byte letters are still too short.
          Case{id, cyrillic(31), false}, Case{id, cyrillic(32), true}}) {
        // A new fake for each case keeps the pair written by one case out of the next. The shared
        // prefs hold neither key, so a value left out here is truly absent.
        FakeSecretStorage fresh;
        SecretStore s(*prefs, fresh);
        if (c.id)
            fresh.put("device.id", *c.id);
        if (c.secret)
            fresh.put("device.secret", *c.secret);
        InstallIdentity loaded = lumora::testkit::waitOrThrow(InstallIdentity::device(s));
        if (c.kept) {
            EXPECT_EQ(loaded, (InstallIdentity{id, *c.secret}));
            // A pair that is good enough is only read; writing it back would count here.
            EXPECT_EQ(fresh.writes(), 0);
        } else {
            EXPECT_NE(loaded.id, id);
            EXPECT_NE(loaded.secret, c.secret.value_or(""));
            EXPECT_EQ(fresh.get("device.id"), loaded.id);
            EXPECT_EQ(fresh.get("device.secret"), loaded.secret);
        }
    }
}

TEST_F(Identity, LoadsAnIdentityStillKeptInThePreferenceStore) {
    prefs->setString("support.installId", "6f1c2a4e-8b3d-4f5a-9c7e-1d2b3a4c5e6f");
    prefs->setString("support.installSecret", std::string(40, 's'));
    InstallIdentity s = lumora::testkit::waitOrThrow(InstallIdentity::support(store));
    EXPECT_EQ(s.secret, std::string(40, 's'));
    EXPECT_FALSE(prefs->contains("support.installSecret"));
    EXPECT_EQ(storage.get("support.installSecret"), s.secret);
}

TEST_F(Identity, StorageFailuresReachTheCaller) {
    storage.setWritesFail(true);
    // The storage is empty, so a new pair has to be written, and that write fails. Writes are
    // allowed again below so that only the failing read can throw.
    EXPECT_THROW(device(), SecretStoreError);
    storage.setWritesFail(false);
    storage.setReadsFail(true);
    EXPECT_THROW(device(), SecretStoreError);
}

TEST(RandomSecret, DrawsFromTheWholeAlphabetAndNothingElse) {
    std::set<char> seen;
    for (int i = 0; i < 300; ++i) {
        std::string secret = InstallIdentity::randomSecret();
        ASSERT_EQ(secret.size(), 48u);
        for (char c : secret) {
            ASSERT_NE(kAlphabet.find(c), std::string::npos) << c;
            seen.insert(c);
        }
    }
    // 14,400 draws: a character that never shows up means it cannot be drawn.
    EXPECT_EQ(seen.size(), kAlphabet.size());
}
