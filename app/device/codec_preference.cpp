#include "app/device/codec_preference.h"

#include <cctype>
#include <coroutine>
#include <exception>
#include <utility>

namespace lumora::device {
namespace {

using settings::VideoCodec;
using namespace std::chrono_literals;

constexpr core::Duration kLimit = 2500ms;
constexpr auto kProbeValidity = std::chrono::hours(24 * 7);

// The probe run against the overall time limit: whichever ends first settles it.
struct Race {
    bool settled = false;
    bool timedOut = false;
    VideoCodec result = VideoCodec::vp8;
    std::coroutine_handle<> waiter;

    void settle(VideoCodec codec) {
        if (settled) {
            return;
        }
        settled = true;
        result = codec;
        if (auto h = std::exchange(waiter, {})) {
            h.resume();
        }
    }
};

struct RaceAwaiter {
    std::shared_ptr<Race> race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
    VideoCodec await_resume() const noexcept { return race->result; }
};

std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) {
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

QCoro::Task<VideoCodec> probeRun(settings::AppSettings& settings, std::shared_ptr<Race> race,
                                 std::function<bool()> isCurrent, core::WallTime now,
                                 core::Clock& clock, core::SteadyTime started, ProbeDevice probe) {
    const auto elapsed = [&] {
        return std::chrono::duration_cast<core::Duration>(clock.steadyNow() - started);
    };
    // Provisional: if anything below fails or the process ends, this machine does not
    // probe again for a week.
    auto saving = settings.saveProbe(now, VideoCodec::vp8);
    const bool stored = co_await saving;
    if (!stored || race->timedOut || !isCurrent() || settings.videoCodec() != VideoCodec::auto_ ||
        elapsed() >= kLimit) {
        co_return VideoCodec::vp8;
    }
    auto probing = probe(kLimit - elapsed());
    const auto answer = co_await probing;
    if (race->timedOut || elapsed() >= kLimit) {
        co_return VideoCodec::vp8;
    }
    VideoCodec codec = VideoCodec::vp8;
    for (auto candidate : settings::kVideoCodecs) {
        if (candidate != VideoCodec::auto_ && answer &&
            upper(settings::videoCodecName(candidate)) == *answer) {
            codec = candidate;
            break;
        }
    }
    if (codec != VideoCodec::vp8) {
        auto recording = settings.saveProbe(now, codec);
        co_await recording;
    }
    co_return codec;
}

QCoro::Task<void> runInto(std::shared_ptr<Race> race, QCoro::Task<VideoCodec> run) {
    VideoCodec codec = VideoCodec::vp8;
    try {
        codec = co_await std::move(run);
    } catch (...) {
        codec = VideoCodec::vp8;
    }
    race->settle(codec);
}

}  // namespace

QCoro::Task<VideoCodec> preferredCodec(settings::AppSettings& settings, bool probeAllowed,
                                       std::function<bool()> isCurrent, core::WallTime now,
                                       core::Clock& clock, ProbeDevice probe) {
    const VideoCodec choice = settings.videoCodec();
    if (choice != VideoCodec::auto_) {
        co_return choice;
    }
    if (auto probed = settings.probeTime(); probed && now - *probed < kProbeValidity) {
        co_return settings.probeResult();
    }
    if (!probeAllowed || !isCurrent || !isCurrent()) {
        co_return VideoCodec::auto_;
    }
    auto race = std::make_shared<Race>();
    core::Timer limit = clock.singleShot(kLimit, [race] {
        race->timedOut = true;
        race->settle(VideoCodec::vp8);
    });
    // Dropped, the run goes on by itself after a time-out and its answer is ignored.
    (void)runInto(race, probeRun(settings, race, std::move(isCurrent), now, clock,
                                 clock.steadyNow(), std::move(probe)));
    const VideoCodec codec = co_await RaceAwaiter{race};
    limit.cancel();
    co_return codec;
}

}  // namespace lumora::device
