/*
 * Records each action by name, then answers from outcomes or, while hold is set, keeps the
 * callback for complete().
 */
#include "tests/testkit/fake_system_actions.h"

namespace lumora::testkit {

void FakeSystemActions::record(const std::string& name, Done done) {
    calls.push_back(name);
    if (hold) {
        held_.push_back(std::move(done));
        return;
    }
    auto it = outcomes.find(name);
    done(it == outcomes.end() ? std::nullopt : it->second);
}

bool FakeSystemActions::complete(Outcome outcome) {
    if (held_.empty()) {
        return false;
    }
    // Taken out of held_ before the call, so the callback may ask for another action.
    Done done = std::move(held_.front());
    held_.erase(held_.begin());
    done(std::move(outcome));
    return true;
}

}  // namespace lumora::testkit
