#pragma once
// Measures one session's video path every 10 seconds and sends the figures to the
// broker as session.stats.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/protocol/protocol_message.h"
#include "app/quality/stats_from_reports.h"
#include "core/clock.h"
#include "rtc/types.h"

namespace lumora::quality {

class StatsSampler {
public:
    // The peer connection's getStats.
    using GetStats = std::function<QCoro::Task<std::vector<rtc::StatsReport>>()>;
    // The role's broker link send; whether the link took the message is not checked.
    using Send = std::function<bool(const protocol::ProtocolMessage&)>;

    StatsSampler(core::Clock& clock, std::string sessionId, VideoDirection direction,
                 GetStats getStats, Send send);
    ~StatsSampler();
    StatsSampler(const StatsSampler&) = delete;
    StatsSampler& operator=(const StatsSampler&) = delete;

    // Forgets the previous counters, takes a baseline sample that is not sent, then
    // samples and sends every 10 seconds. Restarts when running.
    void start();
    // A sample still waiting on the engine is dropped when it comes back.
    void stop();
    bool running() const;

private:
    struct State;
    std::shared_ptr<State> state_;

    static QCoro::Task<void> _sample(std::shared_ptr<State> s, bool send);
};

}  // namespace lumora::quality
