/*
 * Looks up a handler by channel name and awaits it, turning a missing handler or an exception into
 * a MethodResult.
 */
#include "platform/local_messenger.h"

#include <exception>

namespace lumora::platform {

void LocalMessenger::setMethodHandler(const std::string& channel, MethodHandler handler) {
    // A stored empty function would make hasHandler true and calls fail with an error instead of
    // not implemented.
    if (handler) {
        handlers_[channel] = std::move(handler);
    } else {
        handlers_.erase(channel);
    }
}

bool LocalMessenger::hasHandler(const std::string& channel) const {
    return handlers_.count(channel) != 0;
}

QCoro::Task<MethodResult> LocalMessenger::invokeMethod(std::string channel, std::string method,
                                                       MethodValue args) {
    auto it = handlers_.find(channel);
    if (it == handlers_.end()) {
        co_return MethodResult::notImplemented();
    }
    // A copy: the handler may replace itself (or the messenger may drop it) mid-call.
    MethodHandler handler = it->second;
    // Copied before method is moved into the handler, since the catch blocks need it.
    std::string code = method;
    try {
        // Awaited inside the try, so exceptions after a suspension are caught too.
        co_return co_await handler(std::move(method), std::move(args));
    } catch (const std::exception& e) {
        co_return MethodResult::error(std::move(code), e.what());
    } catch (...) {
        co_return MethodResult::error(std::move(code), "unknown failure");
    }
}

}  // namespace lumora::platform
