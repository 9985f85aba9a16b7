/*
 * Fixes a capped span once, at construction, and derives each later reading from that span and the
 * start. The target itself is not kept: at() is the start plus the capped span.
 */
#include "core/deadline.h"

namespace lumora::core {

Deadline::Deadline(WallTime target, Duration cap, WallTime now)
    : total_(Span::zero()), start_(now) {
    const Span limit = cap < Duration::zero() ? Span::zero() : Span(cap);
    // Compare before subtracting: far-away targets must not overflow the difference.
    if (target <= now) {
        total_ = Span::zero();
    } else if (now < WallTime::max() - limit && target >= now + limit) {
        // With now at 100 s, a limit of 30 s and a target of 200 s, 200 >= 130 holds and the total
        // is 30 s.
        total_ = limit;
    } else {
        total_ = target - now;
    }
}

Deadline::Span Deadline::remaining(WallTime now) const {
    const WallTime end = at();
    return now >= end ? Span::zero() : end - now;
}

double Deadline::fraction(WallTime now) const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto totalMs = duration_cast<milliseconds>(total_).count();
    // Also keeps the division below from dividing by zero.
    if (totalMs < 1) {
        return 0.0;
    }
    const auto leftMs = duration_cast<milliseconds>(remaining(now)).count();
    return static_cast<double>(leftMs) / static_cast<double>(totalMs);
}

}  // namespace lumora::core
