#pragma once
// A device service on fakes: a broker link the test writes to and reads from, the fake
// engine, recording platform parts, a host messenger, real settings in a temporary
// folder and a FakeClock. Shared by the device service, session and consent tests.

#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/device_service.h"
#include "app/protocol/messages.h"
#include "core/fake_clock.h"
#include "platform/local_messenger.h"
#include "rtc/fake/fake_engine.h"
#include "tests/testkit/fake_autostart.h"
#include "tests/testkit/fake_broker_channel.h"
#include "tests/testkit/fake_input_sink.h"
#include "tests/testkit/fake_screen_metrics.h"
#include "tests/testkit/fake_system_actions.h"
#include "tests/testkit/fake_window_ops.h"

namespace lumora::device::testing {

using protocol::Json;

// The fields of a session.incoming beyond its id.
struct Incoming {
    std::string accountId = "acc-1";
    bool signedIn = false;
    bool approvalRequired = true;
    bool tarvoSession = false;
    std::optional<bool> tarvoByCode;
    std::optional<Json> tarvoConsent;
    std::optional<core::WallTime> expiresAt;
    std::vector<protocol::IceServer> iceServers = {{{"stun:stun.test:3478"}, {}, {}}};
    std::optional<std::string> resumes;
};

class DeviceRig {
public:
    static constexpr const char* kDeviceId = "9b2f7c1e-4a55-4c1b-9d0e-2f7a3c5e8b11";
    static constexpr const char* kSecret = "device-secret-of-48-characters-device-secret-of-";
    static constexpr const char* kEndpoint = "wss://broker.test:8443/ws";

    DeviceRig();
    ~DeviceRig();

    // Starts the link and completes the registration.
    void connect();
    testkit::FakeBrokerChannel& link() { return *links.back(); }
    void deliver(const Json& message);
    // session.incoming for sessionId with the given fields.
    void incoming(const std::string& sessionId, const Incoming& fields = {});
    // The prompt of the current session (fails the test when there is none).
    const PendingApproval& approval() const;
    void allow(bool allowed = true);
    // incoming + allow: the offer is out afterwards.
    void startAllowed(const std::string& sessionId, const Incoming& fields = {});
    rtc::fake::FakePeerConnection& peer();
    rtc::fake::FakeDataChannel& channel();
    void answer(const std::string& sessionId);
    // Opens the control channel, connects the peer connection.
    void goLive();
    // The control channel sends since the last call, decoded.
    std::vector<Json> controlSent();
    void endByBroker(const std::string& sessionId, const std::string& by);
    void advance(core::Duration d) { clock.advance(d); }
    void flush();

    // Messages of a type the device sent, in order.
    std::vector<Json> sent(const std::string& type) const;
    // "type" or "signal:kind" of everything sent after the hello.
    std::vector<std::string> sentKinds() const;
    // Stops what outlives a session (the rating prompt's timer) so leak checks count
    // only session resources.
    void closeRating();
    // "nothing open" and no timer left, else what is.
    std::string leftOver();

    QTemporaryDir dir;
    core::FakeClock clock;
    rtc::fake::FakeEngine engine;
    testkit::FakeInputSink input;
    testkit::FakeWindowOps windows;
    testkit::FakeSystemActions actions;
    testkit::FakeScreenMetrics metrics;
    testkit::FakeAutostart autostart;
    platform::LocalMessenger messenger;
    std::vector<std::string> filterCalls;  // "attach:track", "detach:track"
    std::vector<bool> probeAsked;          // probe permission of each codec choice
    std::unique_ptr<platform::PreferenceStore> prefs;
    std::unique_ptr<settings::AppSettings> settings;
    std::unique_ptr<DevicePlatformParts> parts;
    std::vector<std::shared_ptr<testkit::FakeBrokerChannel>> links;  // each open at once
    std::unique_ptr<DeviceService> service;
    int changes = 0;

private:
    std::size_t controlSeen_ = 0;
};

}  // namespace lumora::device::testing
