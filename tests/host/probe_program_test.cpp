// The program's probe mode as the device runs it: the real executable, on this machine's
// engine, one after the other (the time bound is the program's own, so nothing else runs
// beside it). Timing figures are not judged here, only the contract: a line per candidate
// tried, an exit code of the table, the end within the bound.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/device/codec_preference.h"
#include "app/device/codec_probe.h"
#include "core/system_clock.h"
#include "platform/process_runner.h"
#include "tests/testkit/task_wait.h"

namespace lumora {
namespace {

using namespace std::chrono_literals;

// 1.35 s from the program's own start; starting and reaping the process come on top.
constexpr int kBoundMs = 1350;
constexpr int kStartAndReapMs = 400;

TEST(ProbeProgram, PrintsALinePerCandidateAndExitsWithACodeOfTheTableInTime) {
    QProcess probe;
    QElapsedTimer watch;
    watch.start();
    probe.start(LUMORA_PROGRAM, {"--probe-video"});
    ASSERT_TRUE(probe.waitForFinished(10000));
    const qint64 tookMs = watch.elapsed();
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    const int code = probe.exitCode();
    // H.265 has no hardware encoder on this engine and AV1 is not offered: 65 and 10 never
    // come out here.
    EXPECT_TRUE(code == 1 || code == 8 || code == 9 || code == 64) << code;
    EXPECT_LT(tookMs, kBoundMs + kStartAndReapMs);

    static const QRegularExpression result(
        "^probe (video/\\w+) actual=(\\S*) matched=([01]) encoded=\\d+ decoded=\\d+ "
        "cpu=-?[\\d.]+ encode=[\\d.]+ first=-?[\\d.]+ ms$");
    static const QRegularExpression timeout(
        "^probe (video/\\w+) local connection timeout candidates=\\d+/\\d+$");
    const QStringList order = {"video/VP8", "video/VP9", "video/H264"};
    qsizetype last = -1;
    QString winner;
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        auto m = result.match(line);
        if (!m.hasMatch())
            m = timeout.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const qsizetype at = order.indexOf(m.captured(1));
        ASSERT_GT(at, last) << "out of order or untried: " << line.toStdString();
        last = at;
        if (m.lastCapturedIndex() == 3 && m.captured(3) == "1")
            winner += m.captured(1) + " ";
    }
    // A winner printed a matched result line.
    const std::map<int, QString> codecOf = {{8, "video/VP8"}, {9, "video/VP9"}, {64, "video/H264"}};
    if (code != 1) {
        EXPECT_TRUE(winner.contains(codecOf.at(code))) << output.toStdString();
    }
}

TEST(ProbeProgram, TheDevicesCodecPreferenceRunsItAndStoresTheRecord) {
    QTemporaryDir dir;
    auto store = platform::PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    settings::AppSettings appSettings{*store, dir.filePath("consent").toStdString()};
    core::SystemClock clock;
    auto runner = platform::ProcessRunner::create(clock);
    const core::WallTime now = clock.now();
    const settings::VideoCodec codec = testkit::waitOrThrow(device::preferredCodec(
        appSettings, true, [] { return true; }, now, clock,
        [&](core::Duration timeout) {
            return device::probeDevice(*runner, LUMORA_PROGRAM, timeout);
        }));
    EXPECT_TRUE(codec == settings::VideoCodec::vp8 || codec == settings::VideoCodec::vp9 ||
                codec == settings::VideoCodec::h264)
        << static_cast<int>(codec);
    // VP8 leaves the provisional record; any other winner replaces it.
    EXPECT_EQ(appSettings.probeResult(), codec);
    ASSERT_TRUE(appSettings.probeTime().has_value());
    EXPECT_LT(std::chrono::abs(*appSettings.probeTime() - now), 1s);
}

}  // namespace
}  // namespace lumora
