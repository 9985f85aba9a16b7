#pragma once
// Turns one peer-connection statistics report into the figures of a session.stats
// message, plus the raw counters the next call needs to compute rates.

#include <optional>
#include <string>
#include <vector>

#include "app/protocol/session_messages.h"
#include "core/clock.h"
#include "rtc/types.h"

namespace lumora::quality {

// The device measures what it sends, the support console what it receives.
enum class VideoDirection { send, receive };

// Carried from one call to the next by the caller.
struct StatsCounters {
    core::WallTime time{};
    std::string reportId;               // the video RTP entry used
    std::optional<double> timestampUs;  // only when finite and above zero
    std::optional<double> bytes;
    std::optional<double> packets;
    std::optional<double> lost;
    std::optional<double> frames;
    // Send direction: receiver reports arrive every few seconds, not with every reading. What
    // the last report said (its figures as one text), the packets sent and lost when it came,
    // and the loss it gave, which stands until the next report.
    std::optional<std::string> remoteReport;
    std::optional<double> packetsAtReport;
    std::optional<double> lostAtReport;
    std::optional<double> lossPct;
};

struct StatsReading {
    // The selected candidate pair's availableOutgoingBitrate, bit/s.
    std::optional<double> availableOutgoingBps;
    StatsCounters counters;
    protocol::SessionStats stats;
};

// Never throws on odd input: a value that is missing, of the wrong kind or not a finite
// number (a text that parses as one counts) is treated as absent. Rates and loss come
// only with previous counters of the same RTP entry; sent loss is measured between two
// receiver reports and kept between them.
StatsReading statsFromReports(const std::string& sessionId,
                              const std::vector<rtc::StatsReport>& report, VideoDirection direction,
                              core::WallTime now, const std::optional<StatsCounters>& previous);

}  // namespace lumora::quality
