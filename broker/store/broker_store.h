#pragma once
// What the broker keeps beyond a link's life: which secret owns each device and console
// install id, bans, and the record of each session with its figures and ratings. The
// broker's logic sees only this interface, so a store shared by several broker nodes can
// take the place of the single-node one. Every write is durable when its call returns;
// a store that cannot do what is asked throws StoreError and keeps what it had.

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/protocol/messages.h"
#include "core/clock.h"

namespace lumora::broker {

// The latest figures each end reported for a session (the "session.stats" fields).
struct SessionFigures {
    std::optional<protocol::Json> device;
    std::optional<protocol::Json> support;
    bool operator==(const SessionFigures&) const = default;
};

struct SessionRatings {
    std::optional<int> device;
    std::optional<int> support;
    bool operator==(const SessionRatings&) const = default;
};

}  // namespace lumora::broker

namespace lumora::broker::store {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A device id's owner and what it last told about itself.
struct DeviceRecord {
    std::string id;
    std::string secretProof;  // see SecretProof; never the secret itself
    std::string name;
    protocol::DevicePlatform platform = protocol::DevicePlatform::windows;
    core::WallTime lastSeen{};
    std::optional<core::WallTime> lastSessionAt;
    std::optional<std::string> os = std::nullopt;  // its own operating system, when it said
    bool operator==(const DeviceRecord&) const = default;
};

// A support console's install id and its owner.
struct ConsoleRecord {
    std::string installId;
    std::string secretProof;
    core::WallTime lastSeen{};
    bool operator==(const ConsoleRecord&) const = default;
};

struct SessionRecord {
    std::string id;
    std::string deviceId;
    std::string consoleKey;  // whose console opened it
    core::WallTime startedAt{};
    SessionFigures figures;
    SessionRatings ratings;
    bool operator==(const SessionRecord&) const = default;
};

enum class Side { device, support };

struct FiguresUpdate {
    std::string sessionId;
    Side side;
    protocol::Json figures;
};

// How many session records are kept, and how many bytes their texts may take together;
// the oldest go first.
struct RecordLimits {
    std::size_t count = 10000;
    std::size_t bytes = std::size_t{16} * 1024 * 1024;
};

class BrokerStore {
public:
    virtual ~BrokerStore() = default;

    // Keeps the candidate when its id is new; gives the record kept for the id either way,
    // so the first of two racing claims wins on every node.
    virtual DeviceRecord claimDevice(const DeviceRecord& candidate) = 0;
    // The record kept for id, if any.
    virtual std::optional<DeviceRecord> device(const std::string& id) = 0;
    // How many device records are kept.
    virtual std::size_t deviceCount() = 0;
    // Name, platform, operating system and last seen of a known device.
    virtual void updateDevice(const DeviceRecord& record) = 0;
    virtual ConsoleRecord claimConsole(const ConsoleRecord& candidate) = 0;
    // Marks these devices and consoles (install ids) as seen at when.
    virtual void touch(const std::vector<std::string>& deviceIds,
                       const std::vector<std::string>& installIds, core::WallTime when) = 0;
    // Forgets devices and consoles last seen before this time; gives how many went.
    virtual std::size_t forgetUnseen(core::WallTime before) = 0;
    // Forgets devices that never had a session and are not banned, last seen before this
    // time; gives how many went.
    virtual std::size_t forgetUnused(core::WallTime before) = 0;

    // The devices a signed-in account has had sessions with.
    virtual std::vector<DeviceRecord> devicesOf(const std::string& accountId) = 0;

    virtual void banDevice(const std::string& deviceId) = 0;
    virtual void banAddress(const std::string& address) = 0;
    virtual std::set<std::string> bannedDevices() = 0;
    virtual std::set<std::string> bannedAddresses() = 0;

    // Keeps a new session's record, notes its start on the device and, for a signed-in
    // account, that the account has had a session with the device.
    virtual void addSession(const SessionRecord& record,
                            const std::optional<std::string>& signedInAccount) = 0;
    virtual std::optional<SessionRecord> session(const std::string& sessionId) = 0;
    // Replaces the figures of the sessions named (those still kept) in one write.
    virtual void saveFigures(const std::vector<FiguresUpdate>& updates) = 0;
    // Sets one end's rating; false when that end has rated the session already or the
    // session is not kept.
    virtual bool saveRating(const std::string& sessionId, Side side, int stars) = 0;
};

}  // namespace lumora::broker::store
