/*
 * Slot numbers stay fixed while entries come and go: add() reuses the most recently freed slot
 * before growing the array, and due() skips free ones by their null pointer.
 */
#include "broker/net/deadline_table.h"

#include "broker/net/connection.h"

namespace lumora::broker::net {

std::size_t DeadlineTable::add(Connection* c, std::int64_t deadline) {
    std::size_t slot = entries_.size();
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        entries_.emplace_back();
    }
    entries_[slot] = {c, deadline};
    return slot;
}

void DeadlineTable::remove(std::size_t slot) {
    // Each slot may be removed once per add(); a second removal would list it twice and give two
    // connections one entry.
    entries_[slot] = {};
    free_.push_back(slot);
}

std::vector<std::shared_ptr<Connection>> DeadlineTable::due(std::int64_t now) const {
    std::vector<std::shared_ptr<Connection>> found;
    for (const Entry& e : entries_) {
        if (e.connection && e.deadline <= now) {
            // Listed connections have not ended, so something still holds them.
            found.push_back(e.connection->shared_from_this());
        }
    }
    return found;
}

}  // namespace lumora::broker::net
