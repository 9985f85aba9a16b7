#include "core/detached.h"

#include <exception>

#include "core/log.h"

namespace lumora::core {
namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task, std::string what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        logLine(what + " failed: " + e.what());
    } catch (...) {
        logLine(what + " failed: unknown error");
    }
}

}  // namespace

void startDetached(QCoro::Task<void> task, std::string what) {
    // Dropping a running QCoro task detaches it; its frame goes when it finishes.
    (void)guarded(std::move(task), std::move(what));
}

}  // namespace lumora::core
