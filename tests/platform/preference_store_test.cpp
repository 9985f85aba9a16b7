/*
 * Exercises PreferenceStore against real INI files in temporary directories. Values are set
 * through one store, flushed with sync and read through a second store on the same path, which
 * shows what reached the disk. Other cases feed it a handwritten file, or put a directory where
 * the file should be to make writing fail.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/preference_store.h"

using lumora::platform::PreferenceStore;

TEST(PreferenceStore, KeepsTypedValuesAcrossInstancesOfTheSameFile) {
    QTemporaryDir dir;
    std::string path = dir.filePath("prefs.ini").toStdString();
    {
        auto store = PreferenceStore::createAt(path);
        // QSettings reads an unquoted comma in an INI file as a list separator, so this text
        // survives only if it is quoted on writing.
        store->setString("settings.themeMode", "dark, with comma");
        // 2^40 does not fit in 32 bits, so a narrower integer on the way would change it.
        store->setInt("stats.count", std::int64_t{1} << 40);
        store->setBool("settings.collectConnectionStats", true);
        store->setString("device.secret", "gone soon");
        store->remove("device.secret");
        ASSERT_TRUE(store->sync());
    }
    auto again = PreferenceStore::createAt(path);
    EXPECT_EQ(again->getString("settings.themeMode"), "dark, with comma");
    EXPECT_EQ(again->getInt("stats.count"), std::int64_t{1} << 40);
    EXPECT_EQ(again->getBool("settings.collectConnectionStats"), true);
    EXPECT_FALSE(again->contains("device.secret"));
    // A removed key gives nullopt, which callers can tell from a stored empty string.
    EXPECT_EQ(again->getString("device.secret"), std::nullopt);
}

TEST(PreferenceStore, ValuesOfAnotherTypeReadAsNothing) {
    QTemporaryDir dir;
    QString path = dir.filePath("prefs.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written by hand, so the store has only text to go by and no type from an earlier set call.
    file.write("[General]\nyes=yes\none=1\nzero=0\nfalse=False\nnum=42\nreal=4.5\ntext=abc\n");
    file.close();
    auto store = PreferenceStore::createAt(path.toStdString());
    struct Case {
        const char* key;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInt;
    };
    // The text decides which readings work: "1" is both true and 1, "42" is a number but no bool,
    // "False" counts despite its capital, "yes" does not, and 4.5 is not rounded to an integer.
    for (const Case& c :
         {Case{"yes", std::nullopt, std::nullopt}, Case{"one", true, 1}, Case{"zero", false, 0},
          Case{"false", false, std::nullopt}, Case{"num", std::nullopt, 42},
          Case{"real", std::nullopt, std::nullopt}, Case{"text", std::nullopt, std::nullopt},
          Case{"absent", std::nullopt, std::nullopt}}) {
        EXPECT_EQ(store->getBool(c.key), c.asBool) << c.key;
        EXPECT_EQ(store->getInt(c.key), c.asInt) << c.key;
    }
    EXPECT_EQ(store->getString("num"), "42");
}

TEST(PreferenceStore, SyncReportsAFileThatCannotBeWritten) {
    QTemporaryDir dir;
    // A directory where the file should be: QSettings cannot replace it.
    ASSERT_TRUE(QDir(dir.path()).mkdir("prefs.ini"));
    auto store = PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    // The set call itself reports nothing; the failure shows up in the result of sync.
    store->setString("k", "v");
    EXPECT_FALSE(store->sync());
}

TEST(PreferenceStore, ASyncAfterAFailedOneReportsOnItselfAndKeepsEveryValue) {
    QTemporaryDir dir;
    QString path = dir.filePath("prefs.ini");
    ASSERT_TRUE(QDir(dir.path()).mkdir("prefs.ini"));  // the first sync cannot write
    auto store = PreferenceStore::createAt(path.toStdString());
    store->setString("kept", "before");
    store->setString("gone", "soon");
    EXPECT_FALSE(store->sync());

    ASSERT_TRUE(QDir(path).removeRecursively());  // the disk is fine again
    store->remove("gone");
    store->setString("later", "after");
    // QSettings keeps the first error in its status, so a result taken from the same object would
    // still tell of the earlier failure.
    EXPECT_TRUE(store->sync());
    EXPECT_EQ(store->getString("kept"), "before");

    // A fresh store reads only the file, so "kept", set before the failed sync, must have been
    // written by the second one.
    auto reread = PreferenceStore::createAt(path.toStdString());
    EXPECT_EQ(reread->getString("kept"), "before");
    EXPECT_EQ(reread->getString("later"), "after");
    EXPECT_FALSE(reread->contains("gone"));
}
