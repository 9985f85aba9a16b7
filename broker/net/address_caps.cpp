/*
 * Keeps two tallies per address under one mutex, and drops an address's entry when its last link
 * goes.
 */
#include "broker/net/address_caps.h"

namespace lumora::broker::net {

bool AddressCaps::admit(const std::string& address) {
    std::lock_guard lock(mutex_);
    Counts& c = counts_[address];
    if (c.pending >= maxPending_ || c.links >= maxLinks_) {
        // Only a cap of 0 refuses an address without links; the entry operator[] just made is then
        // removed.
        if (c.links == 0) {
            counts_.erase(address);
        }
        return false;
    }
    ++c.pending;
    ++c.links;
    return true;
}

void AddressCaps::settled(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (auto it = counts_.find(address); it != counts_.end() && it->second.pending > 0) {
        --it->second.pending;
    }
}

void AddressCaps::gone(const std::string& address, bool wasPending) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(address);
    if (it == counts_.end()) {
        return;
    }
    // A connection that ends before settled() was called gives back its pending slot here.
    if (wasPending && it->second.pending > 0) {
        --it->second.pending;
    }
    if (--it->second.links == 0) {
        counts_.erase(it);
    }
}

}  // namespace lumora::broker::net
