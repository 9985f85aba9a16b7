/*
 * Runs a periodic tick that feeds connection statistics to the policy, compares the wanted profile
 * and scale with the last confirmed pair, and touches the sender only when they differ. Owner,
 * timer and suspended ticks meet in one State: busy keeps ticks from overlapping, and running
 * tells a resumed tick that it was stopped. A failed attempt holds back further writes for a few
 * ticks.
 */
#include "app/device/screen_sender.h"

#include <cmath>
#include <exception>

#include "core/log.h"

namespace lumora::device {

namespace {
// Ticks that skip writing after a failure: the count runs from 4 down to 0 over four ticks, and
// the fifth tries again.
constexpr int kPauseAfterFailure = 4;
constexpr double kLargeScreenScale = 1.5;
constexpr long long kLargeScreenPixels = 1920LL * 1080;
// The engine scales to whole, even frame sizes and reads the divisor back from them:
// 1.5 on 2560 x 1440 comes back as 2560 / 1706 = 1.5006.
constexpr double kScaleTolerance = 0.01;
}  // namespace

// Shared with a running tick, so a tick that resumes after the sender is gone finds the
// timer gone and stops.
struct ScreenSender::State {
    State(core::Clock& c, std::weak_ptr<rtc::PeerConnection> pc)
        : clock(c), connection(std::move(pc)) {}

    core::Clock& clock;
    std::weak_ptr<rtc::PeerConnection> connection;
    ScreenPolicy policy;
    std::optional<ScreenProfile> appliedProfile;
    double appliedScale = 1.0;
    bool largeScreen = false;
    int pauseTicks = 0;
    // After an unconfirmed write the next attempt writes again, whatever the sender reads
    // back: half-applied limits can look right.
    bool rewrite = false;
    bool busy = false;
    bool running = false;
    core::Timer timer;
    std::optional<quality::StatsCounters> previous;
};

ScreenSender::ScreenSender(core::Clock& clock, std::weak_ptr<rtc::PeerConnection> connection)
    : state_(std::make_shared<State>(clock, std::move(connection))) {}

ScreenSender::~ScreenSender() {
    stop();
}

void ScreenSender::start() {
    if (state_->running) {
        return;
    }
    // Set before the first tick, which checks it ahead of writing and would otherwise end with
    // nothing applied.
    state_->running = true;
    // The timer lives in State, so a strong pointer in its callback would form a cycle and keep
    // both alive.
    std::weak_ptr<State> weak = state_;
    state_->timer = state_->clock.periodic(std::chrono::seconds(1), [weak] {
        if (auto s = weak.lock()) {
            (void)_tick(s);
        }
    });
    (void)_tick(state_);
}

// Cancelling the timer only prevents new ticks; a suspended one sees running cleared when it
// resumes and leaves the applied values as they were.
void ScreenSender::stop() {
    state_->timer.cancel();
    state_->running = false;
}

std::optional<ScreenProfile> ScreenSender::appliedProfile() const {
    return state_->appliedProfile;
}
double ScreenSender::appliedScale() const {
    return state_->appliedScale;
}
bool ScreenSender::largeScreen() const {
    return state_->largeScreen;
}
int ScreenSender::pauseTicks() const {
    return state_->pauseTicks;
}
const ScreenPolicy& ScreenSender::policy() const {
    return state_->policy;
}

std::shared_ptr<rtc::RtpSender> ScreenSender::_videoSender(rtc::PeerConnection& connection) {
    for (auto& sender : connection.getSenders()) {
        auto track = sender ? sender->track() : nullptr;
        if (track && track->kind() == "video") {
            return sender;
        }
    }
    return nullptr;
}

// Judges what the sender reports now, not what was written: bitrate and frame rate must be equal,
// the scale only within the tolerance, and an absent scale counts as 1.0.
bool ScreenSender::_matches(const std::shared_ptr<rtc::RtpSender>& sender, ScreenProfile profile,
                            double scale) {
    if (!sender) {
        return false;
    }
    const auto parameters = sender->parameters();
    if (parameters.degradationPreference != "maintain-resolution" || parameters.encodings.empty()) {
        return false;
    }
    for (const auto& e : parameters.encodings) {
        if (e.maxBitrate != maxBitrate(profile) || e.maxFramerate != maxFramerate(profile) ||
            std::abs(e.scaleResolutionDownBy.value_or(1.0) - scale) > kScaleTolerance) {
            return false;
        }
    }
    return true;
}

// State is taken by value, so it outlives the waits even when the ScreenSender is destroyed
// meanwhile.
QCoro::Task<void> ScreenSender::_tick(std::shared_ptr<State> s) {
    if (s->busy) {
        co_return;
    }
    s->busy = true;
    // Clears busy on every way out, exceptions included; left set, it would turn all later ticks
    // into no-ops.
    struct ClearBusy {
        State& s;
        ~ClearBusy() { s.busy = false; }
    } clearBusy{*s};

    try {
        auto connection = s->connection.lock();
        if (!connection) {
            co_return;
        }
        // Until a first write is confirmed the policy gets no readings and keeps its initial
        // normal profile, so that is what gets written first.
        if (s->appliedProfile) {
            auto pending = connection->getStats();
            auto report = co_await pending;
            if (!s->running) {
                co_return;
            }
            auto reading = quality::statsFromReports("", report, quality::VideoDirection::send,
                                                     s->clock.now(), s->previous);
            s->previous = reading.counters;
            // A reduced frame says nothing about the full screen's size.
            if (s->appliedScale == 1.0 && reading.stats.width && reading.stats.height) {
                s->largeScreen =
                    static_cast<long long>(*reading.stats.width) * *reading.stats.height >
                    kLargeScreenPixels;
            }
            s->policy.update(reading.availableOutgoingBps, reading.stats.lossPct,
                             reading.stats.rttMs);
        }
        // The pause holds back writes only: the policy has already taken this tick's reading.
        if (s->pauseTicks > 0) {
            --s->pauseTicks;
            co_return;
        }
        const ScreenProfile wanted = s->policy.current();
        // For example, 2560 x 1440 is 3,686,400 pixels, above the 2,073,600 limit, so at weak it
        // is divided by 1.5; at limited the scale returns to 1.0.
        const double scale =
            s->largeScreen && wanted == ScreenProfile::weak ? kLargeScreenScale : 1.0;
        if (s->appliedProfile == wanted && s->appliedScale == scale) {
            co_return;
        }
        auto sender = _videoSender(*connection);
        if (!s->running || !sender) {
            co_return;
        }
        bool confirmed = !s->rewrite && _matches(sender, wanted, scale);
        if (!confirmed) {
            auto applying = setScreenProfile(sender, wanted, scale);
            const bool applied = co_await applying;
            if (!s->running) {
                co_return;  // stopped meanwhile: nothing to confirm or complain about
            }
            // Looks the sender up again, since the connection's senders may have changed during
            // the wait.
            confirmed = applied && _matches(_videoSender(*connection), wanted, scale);
        }
        if (!confirmed) {
            s->pauseTicks = kPauseAfterFailure;
            s->rewrite = true;
            core::logLine("[device] video limits not confirmed");
            co_return;
        }
        s->rewrite = false;
        // Recorded only once confirmed, so after a failed attempt the old pair still differs from
        // the wanted one and a later tick tries again.
        s->appliedScale = scale;
        s->appliedProfile = wanted;
    } catch (const std::exception&) {
        s->pauseTicks = kPauseAfterFailure;
    } catch (...) {
        s->pauseTicks = kPauseAfterFailure;
    }
}

}  // namespace lumora::device
