#pragma once
// A portal consent offer verified for this installation and session: decides whether a
// consent remembered within the last 24 hours covers it, and remembers it once a
// session under it really showed the screen. The record lives in the consent file.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/protocol/device_messages.h"
#include "app/settings/app_settings.h"
#include "app/settings/install_identity.h"
#include "core/clock.h"

namespace lumora::device {

class TarvoConsent {
public:
    // A consent only for a portal session that asks for approval, is not resumed, comes
    // from a named staff member with a well-formed offer signed for this device, over a
    // wss broker, while the consent file's generation can be read. Silent otherwise.
    static std::optional<TarvoConsent> verify(const protocol::SessionIncoming& message,
                                              const settings::InstallIdentity& identity,
                                              const std::string& endpointUrl,
                                              settings::AppSettings& settings, core::WallTime now);

    // A remembered entry for this consent's id whose code checks out.
    bool trusted(settings::AppSettings& settings, core::WallTime now) const;
    // Stores the entry for a session that connected at connectedAt; nothing when the file
    // was revoked since verification or connectedAt lies before it.
    void remember(settings::AppSettings& settings, core::WallTime connectedAt) const;

    // The record with malformed and stale entries left out; unreadable text reads as empty.
    nlohmann::ordered_json _read(settings::AppSettings& settings, core::WallTime now) const;
    // b lies within the 24 hours up to a (both in milliseconds, b at least 1).
    static bool _current(std::int64_t a, std::int64_t b);

    core::WallTime verifiedAt() const { return verifiedAt_; }
    std::int64_t issuedAt() const { return issuedAt_; }
    const std::string& generation() const { return generation_; }
    bool operator==(const TarvoConsent&) const = default;

private:
    TarvoConsent(std::string localKey, core::WallTime verifiedAt, std::int64_t issuedAt,
                 std::string generation)
        : localKey_(std::move(localKey)),
          verifiedAt_(verifiedAt),
          issuedAt_(issuedAt),
          generation_(std::move(generation)) {}

    std::string _id() const;
    std::string _mac(const std::string& text) const;

    std::string localKey_;  // never logged
    core::WallTime verifiedAt_;
    std::int64_t issuedAt_;
    std::string generation_;
};

}  // namespace lumora::device
