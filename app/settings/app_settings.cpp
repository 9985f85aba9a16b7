#include "app/settings/app_settings.h"

#include <QDir>
#include <QString>

#include <system_error>

#include "core/log.h"
#include "core/random.h"
#include "core/time_stamp.h"
#include "platform/file_lock.h"

namespace lumora::settings {
namespace {

constexpr const char* kThemeKey = "settings.themeMode";
constexpr const char* kStatsKey = "settings.collectConnectionStats";
constexpr const char* kCodecKey = "settings.videoCodec";
constexpr const char* kProbeKey = "device.videoProbe";
constexpr std::uint64_t kMaxConsentFileBytes = 65536;

// What the consent file holds, split at its first line feed.
struct ConsentFile {
    std::string generation;
    std::string consent;  // empty: none remembered
};

// Nothing for a file that is not one of ours: over the size limit, or not empty and
// without the line feed every write puts there (a torn or foreign file). Such a file
// matches no generation, so only a revocation replaces it.
std::optional<ConsentFile> splitConsentFile(const std::string& bytes) {
    if (bytes.empty()) {
        return ConsentFile{};  // created by the first look: never revoked, nothing held
    }
    if (bytes.size() > kMaxConsentFileBytes) {
        return std::nullopt;
    }
    // Invalid sequences become U+FFFD rather than failing the read.
    std::string text =
        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
    auto feed = text.find('\n');
    if (feed == std::string::npos) {
        return std::nullopt;
    }
    return ConsentFile{text.substr(0, feed), text.substr(feed + 1)};
}

// Runs step(lock, file) with the consent file open and exclusively locked across the read
// and whatever the step writes. Nothing on any file-system error (logged once).
template <class Step>
auto underConsentLock(const std::string& path, Step step)
    -> std::optional<decltype(step(std::declval<platform::FileLock&>(),
                                   std::declval<const std::optional<ConsentFile>&>(),
                                   std::declval<std::error_code&>()))> {
    std::error_code error;
    const char* doing = "open";
    auto fail = [&]() {
        core::logLine("[settings] consent file " + std::string(doing) +
                      " failed: " + error.message());
        return std::nullopt;
    };
    auto lock = platform::FileLock::acquire(path, error);
    if (!lock) {
        return fail();
    }
    doing = "read";
    auto size = lock->size(error);
    if (!size) {
        return fail();
    }
    std::optional<ConsentFile> file;
    if (*size <= kMaxConsentFileBytes) {
        auto bytes = lock->readAll(error);
        if (!bytes) {
            return fail();
        }
        // It may have grown past the limit since size(): only another writer ignoring
        // the lock could do that, and then it still counts as too long.
        file = splitConsentFile(*bytes);
    }
    doing = "write";
    auto result = step(*lock, file, error);
    if (error) {
        return fail();
    }
    return result;
}

}  // namespace

AppSettings::AppSettings(platform::PreferenceStore& store, std::string consentPath, QObject* parent)
    : QObject(parent),
      store_(store),
      consentPath_(std::move(consentPath)),
      themeMode_(parseThemeMode(store.getString(kThemeKey).value_or(""))),
      statsEnabled_(store.getBool(kStatsKey).value_or(false)) {}

std::string AppSettings::consentFileIn(const std::string& applicationDataFolder) {
    // Through QDir rather than std::filesystem::path, which reads and writes a narrow
    // string in the ANSI code page on Windows and would garble a UTF-8 user folder.
    QString folder = QString::fromStdString(applicationDataFolder);
    return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("tarvo-consent-v1")))
        .toStdString();
}

void AppSettings::setThemeMode(ThemeMode mode) {
    if (mode == themeMode_) {
        return;
    }
    themeMode_ = mode;
    store_.setString(kThemeKey, std::string(themeModeName(mode)));
    emit changed();
}

void AppSettings::setStatsEnabled(bool enabled) {
    if (enabled == statsEnabled_) {
        return;
    }
    statsEnabled_ = enabled;
    store_.setBool(kStatsKey, enabled);
    emit changed();
}

VideoCodec AppSettings::videoCodec() const {
    return parseVideoCodec(store_.getString(kCodecKey).value_or(""));
}

void AppSettings::setVideoCodec(VideoCodec codec) {
    if (codec == videoCodec()) {
        return;
    }
    store_.setString(kCodecKey, std::string(videoCodecName(codec)));
    emit changed();
}

VideoCodec AppSettings::probeResult() const {
    auto value = store_.getString(kProbeKey);
    if (!value) {
        return VideoCodec::auto_;
    }
    auto blank = value->rfind(' ');
    return parseVideoCodec(blank == std::string::npos ? *value : value->substr(blank + 1));
}

std::optional<core::WallTime> AppSettings::probeTime() const {
    auto value = store_.getString(kProbeKey);
    if (!value) {
        return std::nullopt;
    }
    return core::parseTimestamp(value->substr(0, value->find(' ')));
}

QCoro::Task<bool> AppSettings::saveProbe(core::WallTime time, VideoCodec codec) {
    store_.setString(kProbeKey,
                     core::formatTimestamp(time) + " " + std::string(videoCodecName(codec)));
    bool ok = store_.sync();
    emit changed();
    co_return ok;
}

std::optional<std::string> AppSettings::consentGeneration() {
    auto generation = underConsentLock(
        consentPath_,
        [](platform::FileLock&, const std::optional<ConsentFile>& file, std::error_code&) {
            return file ? std::optional<std::string>(file->generation) : std::nullopt;
        });
    return generation.value_or(std::nullopt);
}

std::optional<std::string> AppSettings::tarvoConsent() {
    if (consentSaveFailed_) {
        return std::nullopt;
    }
    auto consent = underConsentLock(
        consentPath_, [](platform::FileLock&, const std::optional<ConsentFile>& file,
                         std::error_code&) { return file ? file->consent : std::string(); });
    if (!consent || consent->empty()) {
        return std::nullopt;
    }
    return consent;
}

bool AppSettings::saveConsent(std::optional<std::string> consent,
                              std::optional<std::string> expected) {
    auto written = underConsentLock(
        consentPath_, [&](platform::FileLock& lock, const std::optional<ConsentFile>& file,
                          std::error_code& error) {
            if (expected && (!file || *expected != file->generation)) {
                return false;
            }
            // A revocation always makes a new generation, so a grant prepared before it
            // (here or in another running copy) can no longer match; so does a grant
            // over a file whose generation could not be read.
            std::string generation = consent && file ? file->generation : core::uuidV4();
            return lock.replaceContent(generation + "\n" + consent.value_or(""), error);
        });
    bool ok = written.value_or(false);
    consentSaveFailed_ = !ok;
    return ok;
}

}  // namespace lumora::settings
