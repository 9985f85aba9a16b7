// Any bytes as the consent file, through everything the device does with it when a signed
// portal offer comes in: its generation and record read, the remembered entry checked,
// and a new entry written over what was there.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "app/device/tarvo_consent.h"
#include "app/protocol/consent_offer.h"
#include "fuzz_scratch.h"
#include "platform/preference_store.h"

using namespace lumora;

namespace {

const settings::InstallIdentity kIdentity{"9b2f7c1e-4a55-4c1b-9d0e-2f7a3c5e8b11",
                                          "device-secret-of-48-characters-device-secret-of-"};
constexpr const char* kEndpoint = "wss://broker.test:8443/ws";
constexpr std::int64_t kNowMs = 1'767'225'600'000;
const core::WallTime kNow{std::chrono::milliseconds(kNowMs)};

// What the broker sends for a portal session with a sound offer, issued a minute ago.
protocol::SessionIncoming signedIncoming() {
    protocol::SessionIncomingFields f;
    f.sessionId = "5d0c2b61-7e3a-4f4e-8a8b-0c6d1e2f3a4b";
    f.accountId = "tarvo:ivanova";
    f.signedIn = true;
    f.approvalRequired = true;
    f.tarvoSession = true;
    f.tarvoConsent =
        protocol::ConsentOffer::sign(kIdentity.secret, {kIdentity.id, f.sessionId, f.accountId}, 7,
                                     "free:initial", kNowMs - 60'000)
            .toJson();
    return protocol::SessionIncoming(std::move(f));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto prefs = platform::PreferenceStore::createAt(fuzz::scratchFolder() + "/p.ini");
    static const std::string path = settings::AppSettings::consentFileIn(fuzz::scratchFolder());
    static const auto incoming = signedIncoming();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Fresh each time: a failed save disables consents for the settings object's life.
    settings::AppSettings appSettings(*prefs, path);
    const auto consent =
        device::TarvoConsent::verify(incoming, kIdentity, kEndpoint, appSettings, kNow);
    if (consent) {
        (void)consent->trusted(appSettings, kNow);
        consent->remember(appSettings, kNow + std::chrono::seconds(5));
        (void)consent->trusted(appSettings, kNow + std::chrono::seconds(6));
    }
    return 0;
}
