#pragma once
// A process runner for tests: each run takes the next scripted result after its scripted
// delay on a Clock, and every call is recorded.

#include <deque>
#include <string>
#include <vector>

#include "core/clock.h"
#include "platform/process_runner.h"

namespace lumora::testkit {

class FakeProcessRunner final : public platform::ProcessRunner {
public:
    struct Call {
        std::string program;
        std::vector<std::string> args;
        core::Duration timeLimit{0};  // zero for startDetached
        bool detached = false;
    };

    // clock must outlive the runner and every run it started.
    explicit FakeProcessRunner(core::Clock& clock) : clock_(clock) {}

    // The next run answers result once delay has passed on the clock (at once for a zero
    // delay). When delay reaches the run's time limit, it answers End::timedOut at the
    // limit instead, keeping the scripted output. Runs with nothing scripted fail to start.
    void pushResult(platform::ProcessResult result, core::Duration delay = core::Duration{0});
    // Shorthand for a process that exits with code after delay.
    void pushExit(int code, core::Duration delay = core::Duration{0});
    void setStartDetachedResult(bool ok) { detachedResult_ = ok; }

    const std::vector<Call>& calls() const { return calls_; }
    // Runs started and not yet answered.
    int running() const { return running_; }

    bool startDetached(const std::string& program, const std::vector<std::string>& args) override;
    QCoro::Task<platform::ProcessResult> run(std::string program, std::vector<std::string> args,
                                             core::Duration timeLimit) override;

private:
    struct Scripted {
        platform::ProcessResult result;
        core::Duration delay;
    };
    core::Clock& clock_;
    std::deque<Scripted> script_;
    std::vector<Call> calls_;
    bool detachedResult_ = true;
    int running_ = 0;
};

}  // namespace lumora::testkit
