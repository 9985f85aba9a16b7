/*
 * Simulates wall and steady time over a list of timer entries and runs their callbacks
 * synchronously inside advance(). Cancelling an entry or firing a single shot only clears its live
 * flag; the next pass of advance() removes it from the list.
 */
#include "core/fake_clock.h"

#include <QCoreApplication>
#include <algorithm>

namespace lumora::core {

struct FakeClock::Entry final : detail::TimerSlot {
    SteadyTime due;
    Duration interval{0};  // zero for a single shot
    std::uint64_t seq = 0;
    bool live = true;
    std::function<void()> fn;

    void cancel() override { live = false; }
    bool active() const override { return live; }
};

namespace {
void drainEvents() {
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
}  // namespace

FakeClock::FakeClock(WallTime start)
    : wall_(start), steady_(SteadyTime{} + std::chrono::hours(1)) {}

FakeClock::~FakeClock() {
    // A handle may keep its entry beyond the clock; this makes it read as inactive.
    for (auto& e : entries_) {
        e->live = false;
    }
}

WallTime FakeClock::defaultStart() {
    using namespace std::chrono;
    return sys_days{year{2025} / March / 1} + hours(9) + minutes(30);
}

Timer FakeClock::add(Duration delay, Duration interval, std::function<void()> fn) {
    auto e = std::make_shared<Entry>();
    // A negative delay counts as due now, but the callback still waits for the next advance().
    e->due = steady_ + std::max(delay, Duration{0});
    e->interval = interval;
    e->seq = nextSeq_++;
    e->fn = std::move(fn);
    entries_.push_back(e);
    return Timer(e);
}

Timer FakeClock::singleShot(Duration delay, std::function<void()> fn) {
    return add(delay, Duration{0}, std::move(fn));
}

Timer FakeClock::periodic(Duration interval, std::function<void()> fn) {
    // A zero interval would mark the entry as a single shot.
    interval = std::max(interval, Duration{1});
    return add(interval, interval, std::move(fn));
}

void FakeClock::advance(Duration d) {
    const SteadyTime target = steady_ + std::max(d, Duration{0});
    // A 10 ms periodic timer under advance(25 ms) fires at 10 and 20, then time settles at 25 with
    // the next firing due at 30.
    for (;;) {
        std::erase_if(entries_, [](const auto& e) { return !e->live; });
        auto next =
            std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a->due != b->due ? a->due < b->due : a->seq < b->seq;
            });
        if (next == entries_.end() || (*next)->due > target) {
            break;
        }
        // Own reference, since the callback may add timers and so invalidate the iterator.
        std::shared_ptr<Entry> e = *next;
        // Wall time moves by the same step as steady time, so a shift made by setWallTime
        // persists.
        wall_ += e->due - steady_;
        steady_ = e->due;
        if (e->interval.count() > 0) {
            // Rearmed before the callback, so a cancel from inside it sticks. The new seq puts it
            // behind timers already set for the same moment.
            e->due += e->interval;
            e->seq = nextSeq_++;
        } else {
            e->live = false;
        }
        auto fn = e->fn;  // the callback may drop its own handle
        fn();
        drainEvents();
    }
    wall_ += target - steady_;
    steady_ = target;
    drainEvents();
}

std::size_t FakeClock::pendingTimers() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->live; }));
}

}  // namespace lumora::core
