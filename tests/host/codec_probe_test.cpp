// One candidate measured on two real GStreamer peers in this process: what it reports, that
// a candidate's connections are gone before the next one reads the CPU time, and what an
// engine without peer connections or a codec the engine lacks give.
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "host/probe/codec_probe.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/process_cpu_time.h"

namespace lumora::host {
namespace {

using namespace std::chrono_literals;

// The GStreamer engine, remembering every connection it made (or refusing to make any).
class WatchedEngine final : public rtc::Engine {
public:
    bool refuse = false;
    std::vector<std::weak_ptr<rtc::PeerConnection>> made;

    QCoro::Task<std::shared_ptr<rtc::PeerConnection>> createPeerConnection(
        rtc::RtcConfiguration configuration) override {
        if (refuse)
            throw rtc::RtcError("no peer connections here");
        auto pc = co_await inner_.createPeerConnection(configuration);
        made.push_back(pc);
        co_return pc;
    }
    rtc::DesktopCapturer& desktopCapturer() override { return inner_.desktopCapturer(); }
    std::unique_ptr<rtc::VideoRenderer> createRenderer() override {
        return inner_.createRenderer();
    }
    bool setFrameProcessor(const std::string& id, std::shared_ptr<rtc::FrameProcessor> p) override {
        return inner_.setFrameProcessor(id, std::move(p));
    }
    std::size_t alive() const {
        return std::count_if(made.begin(), made.end(), [](auto& w) { return !w.expired(); });
    }

private:
    rtc::gst::GstEngine inner_;
};

const ProbeCandidate& candidate(const std::string& mime) {
    for (const auto& c : probeCandidates()) {
        if (c.mimeType == mime)
            return c;
    }
    throw std::logic_error(mime);
}

// Far enough for a loaded machine: here the measurement, not the budget, is under test.
ProbeClock::time_point roomy() {
    return ProbeClock::now() + 10s;
}

TEST(CodecProbe, MeasuresEachCodecAloneAndReleasesItsConnectionsFirst) {
    WatchedEngine engine;
    std::vector<std::size_t> aliveAtCpuReads;
    auto cpuTimeMs = [&] {
        aliveAtCpuReads.push_back(engine.alive());
        return rtc::processCpuTimeMs();
    };
    for (const char* mime : {"video/VP8", "video/H264"}) {
        testing::internal::CaptureStdout();
        const ProbeOutcome outcome =
            QCoro::waitFor(probeCodec(engine, candidate(mime), roomy(), cpuTimeMs));
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(outcome.engineFailed) << mime;
        // Only this codec was negotiated, so the statistics name it and it scores.
        EXPECT_EQ(line.rfind(std::string("probe ") + mime + " actual=" + mime + " matched=1", 0),
                  0u)
            << line;
        EXPECT_GT(outcome.score, 0) << line;
        EXPECT_EQ(engine.alive(), 0u) << mime << ": connections outlive the measurement";
    }
    // Before and after the frames of each candidate only its own two connections exist.
    EXPECT_EQ(aliveAtCpuReads, (std::vector<std::size_t>{2, 2, 2, 2}));
}

TEST(CodecProbe, WithoutPeerConnectionsTheEngineHasFailed) {
    WatchedEngine engine;
    engine.refuse = true;
    const ProbeOutcome outcome =
        QCoro::waitFor(probeCodec(engine, candidate("video/VP8"), roomy(), rtc::processCpuTimeMs));
    EXPECT_TRUE(outcome.engineFailed);
}

TEST(CodecProbe, ACodecTheEngineLacksFailsWithoutAConnection) {
    WatchedEngine engine;
    testing::internal::CaptureStdout();
    const ProbeOutcome outcome =
        QCoro::waitFor(probeCodec(engine, candidate("video/AV1"), roomy(), rtc::processCpuTimeMs));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(outcome.score, 0);
    EXPECT_FALSE(outcome.engineFailed);
    EXPECT_TRUE(engine.made.empty());
}

}  // namespace
}  // namespace lumora::host
