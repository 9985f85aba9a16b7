// runInBackground without Qt: the work runs on a thread of its own as in the program; the
// answer waits for finishBackgroundCalls, which stands in for the main thread's event loop.
#include "platform/background_call.h"

#include <mutex>
#include <thread>
#include <vector>

#include "tests/win/support/win_test.h"

namespace lumora::platform {
namespace {

struct Call {
    std::thread worker;
    SystemActions::Outcome outcome;
    SystemActions::Done done;
};

std::mutex callsMutex;
std::vector<std::unique_ptr<Call>> calls;

}  // namespace

void runInBackground(std::function<SystemActions::Outcome()> work, SystemActions::Done done) {
    auto call = std::make_unique<Call>();
    call->done = std::move(done);
    Call* c = call.get();
    c->worker = std::thread([c, work = std::move(work)] { c->outcome = work(); });
    std::lock_guard lock(callsMutex);
    calls.push_back(std::move(call));
}

}  // namespace lumora::platform

namespace lumora::wintest {

void finishBackgroundCalls() {
    std::vector<std::unique_ptr<platform::Call>> due;
    {
        std::lock_guard lock(platform::callsMutex);
        due.swap(platform::calls);
    }
    for (auto& call : due) {
        call->worker.join();
        call->done(std::move(call->outcome));
    }
}

}  // namespace lumora::wintest
