/*
 * A periodic timer starts coroutines that await a report, turn it into figures and keep its
 * counters for the next round. All of it works on a shared State, which each coroutine holds for
 * itself and which may therefore outlive the sampler. After the await, the alive, generation and
 * running fields decide whether the result still counts.
 */
#include "app/quality/stats_sampler.h"

#include <exception>

#include "core/log.h"

namespace lumora::quality {

// Shared with running samples, so a sample that comes back after the sampler is gone
// finds `alive` false and does nothing.
struct StatsSampler::State {
    State(core::Clock& c, std::string id, VideoDirection d, GetStats g, Send s)
        : clock(c),
          sessionId(std::move(id)),
          direction(d),
          getStats(std::move(g)),
          send(std::move(s)) {}

    core::Clock& clock;
    std::string sessionId;
    VideoDirection direction;
    GetStats getStats;
    Send send;
    core::Timer timer;
    bool running = false;
    bool alive = true;
    // Lets one sample run at a time: a tick that comes while getStats is still pending is skipped,
    // not queued. Each way out of a started sample has to clear it, or sampling would stop for
    // good.
    bool busy = false;
    std::uint64_t generation = 0;
    std::optional<StatsCounters> previous;
};

StatsSampler::StatsSampler(core::Clock& clock, std::string sessionId, VideoDirection direction,
                           GetStats getStats, Send send)
    : state_(std::make_shared<State>(clock, std::move(sessionId), direction, std::move(getStats),
                                     std::move(send))) {}

StatsSampler::~StatsSampler() {
    stop();
    state_->alive = false;
}

void StatsSampler::start() {
    stop();
    state_->previous.reset();
    ++state_->generation;
    state_->running = true;
    (void)_sample(state_, false);
    // The state owns the timer, so a strong reference in its callback would form a cycle and keep
    // both alive.
    std::weak_ptr<State> weak = state_;
    state_->timer = state_->clock.periodic(std::chrono::seconds(10), [weak] {
        if (auto s = weak.lock()) {
            (void)_sample(s, true);
        }
    });
}

void StatsSampler::stop() {
    state_->timer.cancel();
    state_->running = false;
}

bool StatsSampler::running() const {
    return state_->running;
}

QCoro::Task<void> StatsSampler::_sample(std::shared_ptr<State> s, bool send) {
    if (s->busy) {
        co_return;
    }
    s->busy = true;
    const auto generation = s->generation;
    try {
        auto pending = s->getStats();
        auto report = co_await pending;
        // A stale sample must not overwrite the counters of a restarted sampler either.
        const bool current = s->alive && s->generation == generation;
        if (!current || (send && !s->running)) {
            s->busy = false;
            co_return;
        }
        auto reading =
            statsFromReports(s->sessionId, report, s->direction, s->clock.now(), s->previous);
        // Stored before sending, so a send that throws still leaves the next rates measured from
        // this reading.
        s->previous = std::move(reading.counters);
        if (send) {
            s->send(reading.stats);
        }
    } catch (const std::exception& e) {
        core::logLine("[stats] " + s->sessionId + ": " + e.what());
    } catch (...) {
        core::logLine("[stats] " + s->sessionId + ": unknown error");
    }
    s->busy = false;
}

}  // namespace lumora::quality
