#include "broker/net/address_caps.h"

#include <QHostAddress>

#include "broker/broker_config.h"

namespace lumora::broker::net {
namespace {

// One host may hold a whole IPv6 /64: its addresses share one count.
std::string blockOf(const std::string& address) {
    return addressBlock(QHostAddress(QString::fromStdString(address)));
}

}  // namespace

bool AddressCaps::admit(const std::string& address) {
    const std::string block = blockOf(address);
    std::lock_guard lock(mutex_);
    Counts& c = counts_[block];
    if (c.pending >= maxPending_ || c.links >= maxLinks_) {
        if (c.links == 0) {
            counts_.erase(block);
        }
        return false;
    }
    ++c.pending;
    ++c.links;
    return true;
}

void AddressCaps::settled(const std::string& address) {
    const std::string block = blockOf(address);
    std::lock_guard lock(mutex_);
    if (auto it = counts_.find(block); it != counts_.end() && it->second.pending > 0) {
        --it->second.pending;
    }
}

void AddressCaps::gone(const std::string& address, bool wasPending) {
    const std::string block = blockOf(address);
    std::lock_guard lock(mutex_);
    auto it = counts_.find(block);
    if (it == counts_.end()) {
        return;
    }
    if (wasPending && it->second.pending > 0) {
        --it->second.pending;
    }
    if (--it->second.links == 0) {
        counts_.erase(it);
    }
}

}  // namespace lumora::broker::net
