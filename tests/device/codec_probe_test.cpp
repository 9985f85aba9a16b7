// labels: quality
// The probe through the real process runner and a helper that exits with a given code
// after a given delay: codes to names, output drained, a probe that overruns killed.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "app/device/codec_probe.h"
#include "core/system_clock.h"
#include "tests/testkit/task_wait.h"

namespace lumora::device {
namespace {

using namespace std::chrono_literals;

TEST(ProbeCodecName, ExitCodes) {
    const std::vector<std::pair<int, std::optional<std::string>>> cases = {
        {65, "H265"},      {64, "H264"},      {8, "VP8"},         {9, "VP9"},        {10, "AV1"},
        {1, std::nullopt}, {0, std::nullopt}, {-1, std::nullopt}, {66, std::nullopt}};
    for (const auto& [code, name] : cases) {
        EXPECT_EQ(probeCodecName(code), name) << code;
    }
}

struct ProbeDeviceTest : ::testing::Test {
    core::SystemClock clock;
    std::unique_ptr<platform::ProcessRunner> runner = platform::ProcessRunner::create(clock);

    std::optional<std::string> probe(int code, int delayMs, core::Duration timeout) {
        qputenv("LUMORA_PROBE_EXIT", QByteArray::number(code));
        qputenv("LUMORA_PROBE_DELAY_MS", QByteArray::number(delayMs));
        return testkit::waitOrThrow(probeDevice(*runner, LUMORA_PROBE_HELPER, timeout));
    }
};

TEST_F(ProbeDeviceTest, ReportsTheCodecOfTheExitCode) {
    EXPECT_EQ(probe(65, 100, 2500ms), "H265");
    EXPECT_EQ(probe(10, 0, 2500ms), "AV1");
    EXPECT_EQ(probe(1, 0, 2500ms), std::nullopt);
}

TEST_F(ProbeDeviceTest, KillsAProbeThatOverrunsItsTime) {
    QElapsedTimer watch;
    watch.start();
    EXPECT_EQ(probe(65, 5000, 400ms), std::nullopt);
    EXPECT_LT(watch.elapsed(), 2000);
}

TEST_F(ProbeDeviceTest, AProgramThatCannotStartGivesNothing) {
    EXPECT_EQ(testkit::waitOrThrow(probeDevice(*runner, "/nonexistent/lumora", 1000ms)),
              std::nullopt);
}

}  // namespace
}  // namespace lumora::device
