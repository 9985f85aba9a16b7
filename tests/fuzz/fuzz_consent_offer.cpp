// A broker's "session.incoming" through the device's portal consent check: the message
// reader, the offer's fields and signature, and, for an offer that verifies (the seeds
// carry real ones), the remembered consent it is checked against and written into.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "app/device/tarvo_consent.h"
#include "app/protocol/messages.h"
#include "fuzz_scratch.h"
#include "platform/preference_store.h"

using namespace lumora;

namespace {

// The seeds' offers are signed for this device with this secret.
const settings::InstallIdentity kIdentity{"9b2f7c1e-4a55-4c1b-9d0e-2f7a3c5e8b11",
                                          "device-secret-of-48-characters-device-secret-of-"};
constexpr const char* kEndpoint = "wss://broker.test:8443/ws";
// The seeds' offers were issued a minute before this.
const core::WallTime kNow{std::chrono::milliseconds(1'767'225'600'000)};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto prefs = platform::PreferenceStore::createAt(fuzz::scratchFolder() + "/p.ini");
    static const std::string path = settings::AppSettings::consentFileIn(fuzz::scratchFolder());
    // Every input meets the same file: one never revoked, with nothing remembered.
    std::ofstream(path, std::ios::trunc).close();
    settings::AppSettings appSettings(*prefs, path);
    const auto json = protocol::Json::parse(data, data + size, nullptr, false);
    const auto message = json.is_discarded() ? nullptr : protocol::ProtocolMessage::fromJson(json);
    const auto* incoming = message ? message->as<protocol::SessionIncoming>() : nullptr;
    if (!incoming) {
        return 0;
    }
    const auto consent =
        device::TarvoConsent::verify(*incoming, kIdentity, kEndpoint, appSettings, kNow);
    if (consent) {
        (void)consent->trusted(appSettings, kNow);
        consent->remember(appSettings, kNow);
    }
    return 0;
}
