#pragma once
// System actions that record which were asked for and answer with scripted outcomes,
// at once or when the test says so.

#include <map>
#include <string>
#include <vector>

#include "platform/system_actions.h"

namespace lumora::testkit {

class FakeSystemActions final : public platform::SystemActions {
public:
    void lock(Done done) override { record("lock", std::move(done)); }
    void signOut(Done done) override { record("signOut", std::move(done)); }
    void reboot(Done done) override { record("reboot", std::move(done)); }
    void taskManager(Done done) override { record("taskManager", std::move(done)); }
    void openSettings(Done done) override { record("openSettings", std::move(done)); }

    // Completes the oldest held call with outcome; false when none is held.
    bool complete(Outcome outcome = std::nullopt);

    // Names of the actions asked for, in order.
    std::vector<std::string> calls;
    // Outcome per action name; actions not listed succeed.
    std::map<std::string, Outcome> outcomes;
    // When true, calls wait for complete() instead of answering at once.
    bool hold = false;

private:
    void record(const std::string& name, Done done);
    std::vector<Done> held_;
};

}  // namespace lumora::testkit
