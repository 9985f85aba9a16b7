/*
 * Answers process runs from a queue of scripted results. Each run() takes the front entry, waits
 * on the clock for its delay or the time limit, whichever is shorter, and then answers, so a
 * result must be pushed before its run starts. Detached starts are recorded too but take nothing
 * from the queue.
 */
#include "tests/testkit/fake_process_runner.h"

namespace lumora::testkit {

using platform::ProcessResult;

void FakeProcessRunner::pushResult(ProcessResult result, core::Duration delay) {
    script_.push_back({std::move(result), delay});
}

void FakeProcessRunner::pushExit(int code, core::Duration delay) {
    ProcessResult result;
    result.end = ProcessResult::End::exited;
    result.exitCode = code;
    pushResult(std::move(result), delay);
}

bool FakeProcessRunner::startDetached(const std::string& program,
                                      const std::vector<std::string>& args) {
    calls_.push_back({program, args, core::Duration{0}, true});
    return detachedResult_;
}

QCoro::Task<ProcessResult> FakeProcessRunner::run(std::string program,
                                                  std::vector<std::string> args,
                                                  core::Duration timeLimit) {
    calls_.push_back({program, args, timeLimit, false});
    if (script_.empty()) {
        ProcessResult none;
        none.error = "no result scripted for " + program;
        co_return none;
    }
    // Taken before the wait, so overlapping runs get their results in the order they started.
    Scripted next = std::move(script_.front());
    script_.pop_front();
    // Reaching the limit counts as too late: with a limit of 5 s, a delay of 5 s times out and 4 s
    // does not.
    bool timesOut = next.delay >= timeLimit;
    core::Duration wait = timesOut ? timeLimit : next.delay;
    ++running_;
    if (wait > core::Duration{0}) {
        co_await clock_.sleep(wait);
    }
    --running_;
    if (timesOut) {
        next.result.end = ProcessResult::End::timedOut;
        next.result.exitCode = -1;
        next.result.error = program + " did not finish in time";
    }
    co_return next.result;
}

}  // namespace lumora::testkit
