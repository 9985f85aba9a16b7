#pragma once
// Support sessions in the screen tests and previews: opened for a device of any platform
// and system, optionally with a deadline, brought live with its control channel, fed
// with frames.

#include <QImage>
#include <memory>
#include <optional>
#include <string>

#include "app/protocol/protocol_values.h"
#include "rtc/fake/fake_data_channel.h"
#include "rtc/fake/fake_video_renderer.h"
#include "tests/ui/ui_rig.h"

namespace lumora::ui::testing {

struct SessionSetup {
    std::string id = "s-1";
    std::string deviceName = "office-pc";
    protocol::DevicePlatform platform = protocol::DevicePlatform::windows;
    std::optional<std::string> os{};            // the device's own "os"; none from an older device
    std::optional<core::Duration> expiresIn{};  // none: no deadline
};

struct OpenedSession {
    std::shared_ptr<support::SupportSession> session;
    rtc::fake::FakeVideoRenderer* renderer = nullptr;
    std::shared_ptr<rtc::fake::FakeDataChannel> control;  // null until live

    // The control messages the session sent since the last call, as JSON.
    std::vector<protocol::Json> takeSent();
    std::size_t seen = 0;
};

// Connecting: started by the broker, no offer yet.
OpenedSession openSession(UiRig& rig, const SessionSetup& setup = {});
// The device's offer answered and its control channel open (live, controllable).
void goLive(UiRig& rig, OpenedSession& s);
OpenedSession openLive(UiRig& rig, const SessionSetup& setup = {});
// A decoded frame of the remote screen: a desktop-like test picture of that size.
void deliverPicture(UiRig& rig, OpenedSession& s, QSize size = {1920, 1080});
QImage testPicture(QSize size);

}  // namespace lumora::ui::testing
