#include "app/device/codec_preference.h"

#include <cctype>
#include <exception>
#include <utility>

#include "core/completion.h"

namespace lumora::device {
namespace {

using settings::VideoCodec;
using namespace std::chrono_literals;

constexpr core::Duration kLimit = 2500ms;
constexpr auto kProbeValidity = std::chrono::hours(24 * 7);

std::string upper(std::string_view text) {
    std::string out;
    for (char c : text) {
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// The probe's answer against the overall time limit: whichever comes first settles it, so
// a run that finds it settled knows it is too late.
using Settled = core::Completion<VideoCodec>;

QCoro::Task<VideoCodec> probeRun(settings::AppSettings& settings, Settled settled,
                                 std::function<bool()> isCurrent, core::WallTime now,
                                 core::Clock& clock, core::SteadyTime started, ProbeDevice probe) {
    const auto elapsed = [&] {
        return std::chrono::duration_cast<core::Duration>(clock.steadyNow() - started);
    };
    // Provisional: if anything below fails or the process ends, this machine does not
    // probe again for a week.
    auto saving = settings.saveProbe(now, VideoCodec::vp8);
    const bool stored = co_await saving;
    if (!stored || settled.done() || !isCurrent() || settings.videoCodec() != VideoCodec::auto_ ||
        elapsed() >= kLimit) {
        co_return VideoCodec::vp8;
    }
    auto probing = probe(kLimit - elapsed());
    const auto answer = co_await probing;
    if (settled.done() || elapsed() >= kLimit) {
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

QCoro::Task<void> runInto(Settled settled, QCoro::Task<VideoCodec> run) {
    VideoCodec codec = VideoCodec::vp8;
    try {
        codec = co_await std::move(run);
    } catch (...) {
        codec = VideoCodec::vp8;
    }
    settled.complete(codec);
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
    const Settled settled;
    // Dropped, the run goes on by itself after a time-out and its answer is ignored.
    (void)runInto(settled, probeRun(settings, settled, std::move(isCurrent), now, clock,
                                    clock.steadyNow(), std::move(probe)));
    const std::optional<VideoCodec> codec = co_await settled.wait(clock, kLimit);
    if (!codec) {
        settled.complete(VideoCodec::vp8);  // tells the run it is too late
    }
    co_return codec.value_or(VideoCodec::vp8);
}

}  // namespace lumora::device
