// The screen filter's cost per captured 1080p I420 frame (rows padded as capture pipelines
// hand them out) beside a plain memcmp of the same frame against its copy; the goal is at
// most 1.5 times the memcmp. A still frame is the common case: every row is compared and
// none copied. A frame changed everywhere stops each row's compare early and copies it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "host/screen_processor.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kPadding = 64;
constexpr int kStrideY = kWidth + kPadding, kStrideC = kWidth / 2 + kPadding;

struct Capture {
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(std::size_t{kStrideY} * kHeight, 90);
    std::vector<std::uint8_t> u =
        std::vector<std::uint8_t>(std::size_t{kStrideC} * kHeight / 2, 128);
    std::vector<std::uint8_t> v = u;

    lumora::rtc::I420Frame frame() const {
        return {.width = kWidth,
                .height = kHeight,
                .y = y.data(),
                .u = u.data(),
                .v = v.data(),
                .strideY = kStrideY,
                .strideU = kStrideC,
                .strideV = kStrideC};
    }
};

void BM_Memcmp(benchmark::State& state) {
    const std::size_t bytes = std::size_t{kWidth} * kHeight * 3 / 2;
    std::vector<std::uint8_t> frame(bytes, 90), copy(bytes, 90);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(frame.data(), copy.data(), bytes));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcmp);

void BM_FilterStillFrame(benchmark::State& state) {
    Capture capture;
    std::int64_t now = 0;
    lumora::host::ScreenProcessor processor([&] { return now; });
    processor.process(capture.frame());
    for (auto _ : state) {
        now += 66;
        benchmark::DoNotOptimize(processor.process(capture.frame()));
    }
}
BENCHMARK(BM_FilterStillFrame);

void BM_FilterChangedFrame(benchmark::State& state) {
    Capture a, b;
    std::fill(b.y.begin(), b.y.end(), 91);
    std::fill(b.u.begin(), b.u.end(), 127);
    std::fill(b.v.begin(), b.v.end(), 127);
    std::int64_t now = 0;
    lumora::host::ScreenProcessor processor([&] { return now; });
    bool flip = false;
    for (auto _ : state) {
        now += 66;
        flip = !flip;
        benchmark::DoNotOptimize(processor.process(flip ? a.frame() : b.frame()));
    }
}
BENCHMARK(BM_FilterChangedFrame);

// Prints as usual and keeps each benchmark's time per frame for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the mean stands for each benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") {
                continue;
            }
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double memcmp = reporter.times["BM_Memcmp"];
    if (memcmp > 0) {
        for (const char* name : {"BM_FilterStillFrame", "BM_FilterChangedFrame"}) {
            std::printf("%s: %.2f x memcmp (goal <= 1.5)\n", name, reporter.times[name] / memcmp);
        }
    }
    benchmark::Shutdown();
    return 0;
}
