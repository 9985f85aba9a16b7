#include "app/support/recording_files.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace lumora::support {

namespace fs = std::filesystem;

std::string recordingFileName(std::string_view label, core::WallTime time) {
    QString cleaned = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    // Forbidden characters are removed, not replaced: "PC: 3/4" becomes "PC 34". Trimming comes
    // afterwards because a removal can leave spaces at the ends.
    cleaned.removeIf(
        [](QChar c) { return c.unicode() < 0x20 || QStringView(u"\\/:*?\"<>|").contains(c); });
    cleaned = cleaned.trimmed();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const QString stamp = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)
                              .toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QString name = QStringLiteral("Lumora ");
    if (!cleaned.isEmpty()) {
        name += cleaned + QLatin1Char(' ');
    }
    name += stamp + QStringLiteral(".mp4");
    return name.toStdString();
}

std::pair<int, int> windowsRecordingSize(double width, double height) {
    const double longer = std::max(width, height);
    // Both sides shrink by the same factor, then round down on their own: 3840x2160 becomes
    // 1920x1080 and ends as 1920x1072, since 1080 / 16 is 67 whole blocks.
    if (longer > 1920) {
        width *= 1920 / longer;
        height *= 1920 / longer;
    }
    auto side = [](double v) {
        // NaN and negative sizes end at the lower bound rather than in undefined casts.
        const double whole = std::isfinite(v) && v > 0 ? std::floor(std::min(v, 1e6)) : 0;
        const int n = static_cast<int>(whole) / 16 * 16;
        return std::clamp(n, 16, 1920);
    };
    return {side(width), side(height)};
}

fs::path pathFromUtf8(const std::string& text) {
    // The char8_t string makes the path constructor read UTF-8; a plain char string would go
    // through the native narrow encoding.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string pathToUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string recordingsFolder(const std::string& videos) {
    fs::path base;
    if (!videos.empty()) {
        base = pathFromUtf8(videos);
    } else {
#ifdef _WIN32
        const char* profile = std::getenv("USERPROFILE");
#else
        const char* profile = std::getenv("HOME");
#endif
        base = pathFromUtf8(profile != nullptr && *profile != '\0' ? profile : ".") / "Videos";
    }
    return pathToUtf8(base / "Lumora");
}

std::string uniqueRecordingPath(const std::string& folder, const std::string& fileName) {
    const fs::path dir = pathFromUtf8(folder);
    fs::path path = dir / pathFromUtf8(fileName);
    // The last four characters are taken to be ".mp4", so "a.mp4" is followed by "a (2).mp4".
    const std::string stem = fileName.size() > 4 ? fileName.substr(0, fileName.size() - 4) : "";
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing.
    for (int n = 2; fs::exists(path, ec); ++n) {
        path = dir / pathFromUtf8(stem + " (" + std::to_string(n) + ").mp4");
    }
    return pathToUtf8(path);
}

void makeRecordingFolder(const fs::path& folder, std::error_code& ec) {
    fs::create_directories(folder.parent_path(), ec);
    if (!ec && fs::create_directory(folder, ec)) {
        fs::permissions(folder, fs::perms::owner_all, ec);
    }
}

}  // namespace lumora::support
