#pragma once
// The deadlines of one I/O thread's connections, side by side in one array, so that a
// sweep reads a few kilobytes instead of visiting every connection. Used only on that
// thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumora::broker::net {

class Connection;

class DeadlineTable {
public:
    // A slot for c, due at deadline (on the broker clock, in ms).
    std::size_t add(Connection* c, std::int64_t deadline);
    void set(std::size_t slot, std::int64_t deadline) { entries_[slot].deadline = deadline; }
    void remove(std::size_t slot);
    // The connections due at now.
    std::vector<std::shared_ptr<Connection>> due(std::int64_t now) const;

private:
    struct Entry {
        Connection* connection = nullptr;  // null: a free slot
        std::int64_t deadline = 0;
    };
    std::vector<Entry> entries_;
    std::vector<std::size_t> free_;
};

}  // namespace lumora::broker::net
