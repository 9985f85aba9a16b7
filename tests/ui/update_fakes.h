/*
 * Stands in for the update service and the desktop's animation setting with plain public fields. A
 * test can write a field directly, which stays silent until the code under test asks, or go
 * through set(), which also notifies. Calls to check() and installNow() are only recorded or
 * counted.
 */
#pragma once
// An update service's feed and a desktop animation preference that the test sets.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/update/update_feed.h"
#include "platform/reduced_motion.h"

namespace lumora::ui::testing {

class FakeUpdateFeed final : public UpdateFeed {
public:
    std::string status() const override { return statusText; }
    std::optional<std::string> readyVersion() const override { return ready; }
    bool sessionActive() const override { return session; }
    QCoro::Task<void> check(bool manual) override {
        checks.push_back(manual);
        co_return;
    }
    QCoro::Task<std::string> installNow() override {
        ++installs;
        co_return installAnswer;
    }

    // Changes a field and notifies, as the service does.
    void set(const std::function<void(FakeUpdateFeed&)>& change) {
        // The change comes before the signal, so slots that read the feed see the new values, and
        // several fields can change under one notification.
        change(*this);
        emit changed();
    }

    std::string statusText;
    std::optional<std::string> ready;
    bool session = false;
    std::string installAnswer;
    std::vector<bool> checks;
    int installs = 0;
};

class FakeReducedMotion final : public platform::ReducedMotion {
public:
    bool reduce() const override { return reduced; }
    // Holds a single listener: a second registration replaces the first.
    void onChange(std::function<void()> listener) override { listener_ = std::move(listener); }
    void set(bool on) {
        reduced = on;
        if (listener_) {
            listener_();
        }
    }
    bool reduced = false;

private:
    std::function<void()> listener_;
};

}  // namespace lumora::ui::testing
