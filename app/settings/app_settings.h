#pragma once
// The user's persistent preferences (theme, statistics switch, codec choice, probe
// record) and the remembered portal-staff consent, kept in a file of its own that every
// running copy reads and replaces under an exclusive OS lock. A change notifier.

#include <QObject>

#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/settings/theme_mode.h"
#include "app/settings/video_codec.h"
#include "core/clock.h"
#include "platform/preference_store.h"

namespace lumora::settings {

class AppSettings : public QObject {
    Q_OBJECT
public:
    // Reads the theme and the statistics switch once, here; touches nothing else. store
    // must outlive this object. consentPath is the consent file (see consentFileIn).
    AppSettings(platform::PreferenceStore& store, std::string consentPath,
                QObject* parent = nullptr);

    // The consent file inside the application data folder.
    static std::string consentFileIn(const std::string& applicationDataFolder);

    platform::PreferenceStore& store() const { return store_; }
    const std::string& consentPath() const { return consentPath_; }

    // Cached. The setters ignore an unchanged value; otherwise they cache, write without
    // waiting for the disk, and notify.
    ThemeMode themeMode() const { return themeMode_; }
    void setThemeMode(ThemeMode mode);
    bool statsEnabled() const { return statsEnabled_; }
    void setStatsEnabled(bool enabled);

    // Not cached: read from the store each time. The setter compares with the stored
    // (parsed) value and writes and notifies only when it differs.
    VideoCodec videoCodec() const;
    void setVideoCodec(VideoCodec codec);

    // The probe record "<UTC ISO 8601 time> <codec name>": the codec of its last piece
    // (auto_ when absent or unknown), the time of its first piece (nothing when absent or
    // unreadable).
    VideoCodec probeResult() const;
    std::optional<core::WallTime> probeTime() const;
    // Writes the record, waits for the store, notifies, and gives the store's success.
    QCoro::Task<bool> saveProbe(core::WallTime time, VideoCodec codec);

    // The consent file's generation (empty when never revoked); nothing when the file
    // cannot be opened, locked or read, or is not one we wrote (over 64 KiB, or without
    // its line feed): such a file matches no expected generation.
    std::optional<std::string> consentGeneration();
    // The remembered consent record's text; nothing when none is held, when the file
    // cannot be read, or while the last save in this process failed.
    std::optional<std::string> tarvoConsent();
    // Replaces the consent under the lock: an absent consent revokes (and makes a new
    // generation). With expected given, writes only when the file's generation still
    // equals it. True when written; a false result keeps consent unusable in this
    // process until a later save succeeds.
    bool saveConsent(std::optional<std::string> consent, std::optional<std::string> expected);

signals:
    void changed();

private:
    platform::PreferenceStore& store_;
    std::string consentPath_;
    ThemeMode themeMode_;
    bool statsEnabled_;
    bool consentSaveFailed_ = false;
};

}  // namespace lumora::settings
