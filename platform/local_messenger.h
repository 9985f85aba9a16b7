#pragma once
// A messenger inside one process: the host registers a handler per channel and the
// application's calls reach it directly, on the main thread.

#include <functional>
#include <map>
#include <string>

#include "platform/messenger.h"

namespace lumora::platform {

// Serves one channel: gets the method name and argument, gives the answer. Arguments
// are by value so a handler may keep them across its own waits.
using MethodHandler =
    std::function<QCoro::Task<MethodResult>(std::string method, MethodValue args)>;

class LocalMessenger final : public Messenger {
public:
    // Replaces any handler of channel; an empty handler removes it. A call already
    // running keeps the handler it started with.
    void setMethodHandler(const std::string& channel, MethodHandler handler);
    bool hasHandler(const std::string& channel) const;

    // A handler that throws answers an error whose code is the method name and whose
    // message is the exception's text.
    QCoro::Task<MethodResult> invokeMethod(std::string channel, std::string method,
                                           MethodValue args) override;

private:
    std::map<std::string, MethodHandler> handlers_;
};

}  // namespace lumora::platform
