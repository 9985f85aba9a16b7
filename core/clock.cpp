/*
 * Empties the handle before cancelling its slot, so a repeated or re-entrant cancel finds nothing
 * to do.
 */
#include "core/clock.h"

namespace lumora::core {

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

void Timer::cancel() {
    if (auto slot = std::move(slot_)) {
        slot->cancel();
    }
}

}  // namespace lumora::core
