#pragma once
// Adapts the screen stream of one peer connection to the network once a second: reads
// the statistics, lets its ScreenPolicy choose a profile, writes it into the video
// sender and reads it back to confirm. Never owns or closes the connection.

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/device/screen_policy.h"
#include "app/quality/stats_from_reports.h"
#include "core/clock.h"
#include "rtc/peer_connection.h"

namespace lumora::device {

class ScreenSender {
public:
    ScreenSender(core::Clock& clock, std::weak_ptr<rtc::PeerConnection> connection);
    ~ScreenSender();
    ScreenSender(const ScreenSender&) = delete;
    ScreenSender& operator=(const ScreenSender&) = delete;

    // Starts the 1-second timer and runs one tick at once; does nothing while running.
    void start();
    // A tick waiting on the engine ends without writing anything. Not restartable in
    // spirit: make a new sender instead.
    void stop();

    std::optional<ScreenProfile> appliedProfile() const;
    double appliedScale() const;
    bool largeScreen() const;
    int pauseTicks() const;
    const ScreenPolicy& policy() const;

private:
    struct State;
    std::shared_ptr<State> state_;

    static QCoro::Task<void> _tick(std::shared_ptr<State> s);
    static std::shared_ptr<rtc::RtpSender> _videoSender(rtc::PeerConnection& connection);
    static bool _matches(const std::shared_ptr<rtc::RtpSender>& sender, ScreenProfile profile,
                         double scale);
};

}  // namespace lumora::device
