/*
 * Checks how AppSettings maps its values to a preference store and back. The tests write raw
 * strings to the store or call setters, then compare the getters, the stored text and the number
 * of change signals. Theme and statistics are cached at construction, so those tests fill the
 * store before building the settings object, while the codec choice is read from the store on each
 * call. The probe record packs a time and a codec into one string.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QTemporaryDir>

#include "app/settings/app_settings.h"
#include "core/time_stamp.h"

using namespace std::chrono_literals;
using lumora::platform::PreferenceStore;
using lumora::settings::AppSettings;
using lumora::settings::ThemeMode;
using lumora::settings::VideoCodec;

namespace {

// Members are initialised in the order they are declared: path needs dir, and store needs path.
// Destruction runs in reverse, so the store goes before its folder is removed.
struct Prefs {
    QTemporaryDir dir;
    std::string path = dir.filePath("prefs.ini").toStdString();
    std::unique_ptr<PreferenceStore> store = PreferenceStore::createAt(path);
    std::string consent = dir.filePath("tarvo-consent-v1").toStdString();
};

// Counts change notifications.
struct Changes {
    // The slot captures this and has no context object to end the connection, so a counter has to
    // outlive the last change signal. Declare it after the settings object and trigger no changes
    // once it is gone.
    explicit Changes(AppSettings& s) {
        QObject::connect(&s, &AppSettings::changed, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

}  // namespace

TEST(AppSettings, EmptyStoreGivesDefaultsAndLeavesTheConsentFileAlone) {
    Prefs p;
    AppSettings s(*p.store, p.consent);
    EXPECT_EQ(s.themeMode(), ThemeMode::system);
    EXPECT_FALSE(s.statsEnabled());
    EXPECT_EQ(s.videoCodec(), VideoCodec::auto_);
    EXPECT_EQ(s.probeResult(), VideoCodec::auto_);
    EXPECT_EQ(s.probeTime(), std::nullopt);
    // Neither construction nor the getters above may create the consent file; reading the consent
    // does create it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(p.consent)));
}

TEST(AppSettings, ReadsStoredNamesExactlyAndFallsBackOnUnknownOnes) {
    struct Case {
        const char* theme;
        ThemeMode expectedTheme;
        const char* codec;
        VideoCodec expectedCodec;
    };
    // Names match exactly, including case: "Dark" and "H264" are unknown, and "hevc" is no alias
    // for h265. Unknown and empty names fall back to system and auto_. Each case builds a new
    // store and settings object because the theme is cached at construction.
    for (const Case& c : {Case{"dark", ThemeMode::dark, "h265", VideoCodec::h265},
                          Case{"light", ThemeMode::light, "vp8", VideoCodec::vp8},
                          Case{"Dark", ThemeMode::system, "H264", VideoCodec::auto_},
                          Case{"sepia", ThemeMode::system, "hevc", VideoCodec::auto_},
                          Case{"", ThemeMode::system, "", VideoCodec::auto_}}) {
        Prefs p;
        p.store->setString("settings.themeMode", c.theme);
        p.store->setString("settings.videoCodec", c.codec);
        AppSettings s(*p.store, p.consent);
        EXPECT_EQ(s.themeMode(), c.expectedTheme) << c.theme;
        EXPECT_EQ(s.videoCodec(), c.expectedCodec) << c.codec;
    }
}

TEST(AppSettings, ThemeAndStatisticsAreCachedAndWrittenOnlyWhenChanged) {
    Prefs p;
    p.store->setBool("settings.collectConnectionStats", true);
    AppSettings s(*p.store, p.consent);
    Changes changed(s);

    // Changed behind its back: the cache still says system, so "system" is no change
    // and must neither write nor notify.
    p.store->setString("settings.themeMode", "light");
    s.setThemeMode(ThemeMode::system);
    EXPECT_EQ(p.store->getString("settings.themeMode"), "light");
    EXPECT_EQ(changed.count(), 0);

    s.setThemeMode(ThemeMode::dark);
    s.setStatsEnabled(true);  // already true at construction
    s.setStatsEnabled(false);
    // Two signals from three calls: the change to dark and the switch to false count, while
    // setting statistics to true again does not.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(s.themeMode(), ThemeMode::dark);
    EXPECT_EQ(p.store->getString("settings.themeMode"), "dark");
    EXPECT_EQ(p.store->getBool("settings.collectConnectionStats"), false);
}

TEST(AppSettings, CodecChoiceIsReadFreshAndComparedWithTheStoredValue) {
    Prefs p;
    AppSettings s(*p.store, p.consent);
    Changes changed(s);
    p.store->setString("settings.videoCodec", "vp9");
    EXPECT_EQ(s.videoCodec(), VideoCodec::vp9);  // not cached

    // The store already holds vp9, put there directly, so setting it again is no change although
    // this object never wrote it.
    s.setVideoCodec(VideoCodec::vp9);
    EXPECT_EQ(changed.count(), 0);
    p.store->setString("settings.videoCodec", "bogus");
    s.setVideoCodec(VideoCodec::auto_);  // bogus already reads as auto: no write
    EXPECT_EQ(p.store->getString("settings.videoCodec"), "bogus");
    EXPECT_EQ(changed.count(), 0);
    // The stored "bogus" reads as auto_, which differs from h264, so this call replaces it and
    // notifies once.
    s.setVideoCodec(VideoCodec::h264);
    EXPECT_EQ(p.store->getString("settings.videoCodec"), "h264");
    EXPECT_EQ(changed.count(), 1);
}

TEST(AppSettings, ProbeRecordIsWrittenAsUtcTimeAndCodecAndSynced) {
    Prefs p;
    AppSettings s(*p.store, p.consent);
    Changes changed(s);
    // 12:30 at an offset of +03:00 is 09:30 UTC, which is the time the stored record has to show,
    // with milliseconds and a Z.
    auto when = *lumora::core::parseTimestamp("2025-03-01T12:30:00+03:00");
    EXPECT_TRUE(QCoro::waitFor(s.saveProbe(when, VideoCodec::h265)));
    EXPECT_EQ(changed.count(), 1);
    // Synced: a second store over the same file sees it at once.
    EXPECT_EQ(PreferenceStore::createAt(p.path)->getString("device.videoProbe"),
              "2025-03-01T09:30:00.000Z h265");
    EXPECT_EQ(s.probeResult(), VideoCodec::h265);
    // Reading back gives the same instant, although it was parsed from a text with another offset.
    EXPECT_EQ(s.probeTime(), when);
}

TEST(AppSettings, ReadsProbeRecordsPieceByPiece) {
    auto t = *lumora::core::parseTimestamp("2025-03-01T09:30:00.000Z");
    struct Case {
        const char* stored;
        VideoCodec codec;
        std::optional<lumora::core::WallTime> time;
    };
    // Codec and time are judged separately, so a bad half does not spoil the other: "yesterday
    // vp9" still gives vp9 but no time. With an extra word, as in "h264 av1", the last word
    // decides the codec and the time still reads.
    for (const Case& c : {Case{"2025-03-01T09:30:00.000Z vp9", VideoCodec::vp9, t},
                          Case{"2025-03-01T09:30:00.000Z bogus", VideoCodec::auto_, t},
                          Case{"yesterday vp9", VideoCodec::vp9, std::nullopt},
                          // No blank: the whole text is both the codec and the time.
                          Case{"vp9", VideoCodec::vp9, std::nullopt},
                          Case{"2025-03-01T09:30:00.000Z", VideoCodec::auto_, t},
                          Case{"2025-03-01T09:30:00.000Z h264 av1", VideoCodec::av1, t},
                          Case{"", VideoCodec::auto_, std::nullopt}}) {
        Prefs p;
        p.store->setString("device.videoProbe", c.stored);
        AppSettings s(*p.store, p.consent);
        EXPECT_EQ(s.probeResult(), c.codec) << c.stored;
        EXPECT_EQ(s.probeTime(), c.time) << c.stored;
    }
}

TEST(AppSettings, SaveProbeReportsAStoreThatCannotBeWritten) {
    QTemporaryDir dir;
    // A folder in the file's place makes the write fail even for root, which removed write
    // permissions would not.
    ASSERT_TRUE(QDir(dir.path()).mkdir("prefs.ini"));  // a folder where the file belongs
    auto store = PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    AppSettings s(*store, dir.filePath("consent").toStdString());
    // The failure comes back as a false result of the task, not as an exception.
    EXPECT_FALSE(QCoro::waitFor(s.saveProbe(std::chrono::system_clock::now(), VideoCodec::vp8)));
}
