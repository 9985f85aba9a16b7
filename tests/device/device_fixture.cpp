#include "tests/device/device_fixture.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

namespace lumora::device::testing {

DeviceRig::DeviceRig() {
    prefs = platform::PreferenceStore::createAt(dir.filePath("prefs.ini").toStdString());
    settings = std::make_unique<settings::AppSettings>(
        *prefs, settings::AppSettings::consentFileIn(dir.path().toStdString()));
    parts = std::make_unique<DevicePlatformParts>(engine.desktopCapturer(), input, windows, actions,
                                                  metrics, autostart);
    messenger.setMethodHandler(
        "lumora/screen_filter",
        [this](std::string method,
               platform::MethodValue args) -> QCoro::Task<platform::MethodResult> {
            filterCalls.push_back(method + ":" + args.textOr());
            co_return platform::MethodResult::success(true);
        });
    service = std::make_unique<DeviceService>(
        settings::InstallIdentity{kDeviceId, kSecret}, "desk-1", *settings,
        DeviceService::Options{
            .clock = clock,
            .engine = engine,
            .platform = *parts,
            .messenger = &messenger,
            .endpoint = QUrl(kEndpoint),
            .trust = {},
            .connector =
                [this](const QUrl&) {
                    links.push_back(std::make_shared<testkit::FakeBrokerChannel>(true));
                    return links.back();
                },
            .chooseCodec = [this](settings::AppSettings& appSettings, bool probeAllowed,
                                  std::function<bool()>,
                                  core::WallTime) -> QCoro::Task<settings::VideoCodec> {
                probeAsked.push_back(probeAllowed);
                co_return appSettings.videoCodec();
            },
            .preferVideo = {},
        });
    QObject::connect(service.get(), &DeviceService::changed, [this] { ++changes; });
}

DeviceRig::~DeviceRig() {
    // Holding is switched off first so that work resumed by releaseHeld() cannot get stuck again.
    // The service then goes while the fakes it uses still exist, and queued events run last.
    engine.setHold(false);
    engine.releaseHeld();
    service.reset();
    QCoreApplication::processEvents();
}

void DeviceRig::flush() {
    engine.flush();
    QCoreApplication::processEvents();
}

void DeviceRig::connect() {
    service->start();
    // Lets the work queued by start() run before the registration is answered.
    QCoreApplication::processEvents();
    deliver(protocol::DeviceRegistered(kDeviceId).toJson());
}

void DeviceRig::deliver(const Json& message) {
    link().deliver(message);
    flush();
}

void DeviceRig::incoming(const std::string& sessionId, const Incoming& f) {
    deliver(protocol::SessionIncoming({
                                          .sessionId = sessionId,
                                          .accountId = f.accountId,
                                          .signedIn = f.signedIn,
                                          .approvalRequired = f.approvalRequired,
                                          .tarvoSession = f.tarvoSession,
                                          .tarvoByCode = f.tarvoByCode,
                                          .tarvoConsent = f.tarvoConsent,
                                          .expiresAt = f.expiresAt,
                                          .iceServers = f.iceServers,
                                          .resumes = f.resumes,
                                      })
                .toJson());
}

const PendingApproval& DeviceRig::approval() const {
    const IncomingSession* s = service->session();
    if (!s || !s->approval) {
        ADD_FAILURE() << "no open prompt";
        // A reference has to be returned even when the test has already failed, so this
        // placeholder is static and outlives the call.
        static const PendingApproval none(
            "", false, false,
            core::Deadline(core::WallTime{}, core::Duration{0}, core::WallTime{}));
        return none;
    }
    return *s->approval;
}

void DeviceRig::allow(bool allowed) {
    approval();  // fails the test when no prompt is open
    service->answerApproval(service->session() ? service->session()->approval : nullptr, allowed);
    flush();
}

void DeviceRig::startAllowed(const std::string& sessionId, const Incoming& fields) {
    incoming(sessionId, fields);
    allow();
}

rtc::fake::FakePeerConnection& DeviceRig::peer() {
    return *engine.lastPeerConnection();
}

rtc::fake::FakeDataChannel& DeviceRig::channel() {
    return *peer().dataChannel("control");
}

void DeviceRig::answer(const std::string& sessionId) {
    deliver(
        protocol::SignalMessage(sessionId, protocol::SdpPayload{"answer", "v=0 answer"}).toJson());
}

// The channel opens before the peer reports the connection. Tests that need something to happen
// between the two set the states themselves.
void DeviceRig::goLive() {
    channel().setState(rtc::DataChannelState::Open);
    peer().setConnectionState(rtc::PeerConnectionState::Connected);
    flush();
}

std::vector<Json> DeviceRig::controlSent() {
    std::vector<Json> out;
    // controlSeen_ keeps its place between calls, so each call returns only the messages added
    // since the last one: after five messages of which two were read, the next call gives three.
    const auto& texts = channel().sent();
    for (; controlSeen_ < texts.size(); ++controlSeen_) {
        out.push_back(Json::parse(texts[controlSeen_]));
    }
    return out;
}

void DeviceRig::endByBroker(const std::string& sessionId, const std::string& by) {
    deliver(protocol::SessionEnded(sessionId, by).toJson());
}

// Searches the links in the order they were opened, so back() is the newest message of that type.
std::vector<Json> DeviceRig::sent(const std::string& type) const {
    std::vector<Json> out;
    for (const auto& link : links) {
        for (const auto& m : link->sent) {
            if (m.value("type", "") == type) {
                out.push_back(m);
            }
        }
    }
    return out;
}

std::vector<std::string> DeviceRig::sentKinds() const {
    std::vector<std::string> out;
    for (const auto& link : links) {
        for (const auto& m : link->sent) {
            std::string kind = m.value("type", "");
            // Registration and statistics are left out so that tests can compare the remaining
            // sequence exactly. Signals carry their payload kind, for example "signal:offer".
            if (kind == "device.register" || kind == "session.stats") {
                continue;
            }
            if (kind == "signal") {
                kind += ":" + m["payload"].value("kind", "");
            }
            out.push_back(kind);
        }
    }
    return out;
}

void DeviceRig::closeRating() {
    if (auto* prompt = service->ratingPrompt()) {
        prompt->dispose();
    }
}

std::string DeviceRig::leftOver() {
    // Flushes first so that closing work still in the queue is not reported as left open. Pending
    // timers are added to the engine's text, as in "nothing open; timers: 2", so a comparison with
    // "nothing open" covers both.
    flush();
    std::string open = engine.describeOpen();
    if (clock.pendingTimers() != 0) {
        open += "; timers: " + std::to_string(clock.pendingTimers());
    }
    return open;
}

}  // namespace lumora::device::testing
