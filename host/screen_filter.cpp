/*
 * Turns calls on the channel into changes of the frame processor on one engine track. handle()
 * checks the method and then its argument before attach() or detach() runs. Those two keep
 * trackId_ and processor_ in step: both are set once the engine has accepted, and both are emptied
 * together. The handler captures this, so the destructor goes through close() to unregister it.
 */
#include "host/screen_filter.h"

namespace lumora::host {

using platform::MethodResult;
using platform::MethodValue;

ScreenFilter::ScreenFilter(platform::LocalMessenger& messenger, rtc::Engine& engine,
                           std::function<std::int64_t()> now)
    : messenger_(messenger), engine_(engine), now_(std::move(now)) {
    messenger_.setMethodHandler(kChannel, [this](std::string method, MethodValue args) {
        return handle(std::move(method), std::move(args));
    });
}

ScreenFilter::~ScreenFilter() {
    close();
}

void ScreenFilter::close() {
    if (!open_) {
        return;
    }
    // Set first, so the destructor's call after an explicit close() does nothing.
    open_ = false;
    messenger_.setMethodHandler(kChannel, {});
    detach(trackId_);
}

QCoro::Task<MethodResult> ScreenFilter::handle(std::string method, MethodValue args) {
    if (method != "attach" && method != "detach") {
        co_return MethodResult::notImplemented();
    }
    const std::string* trackId = args.asText();
    if (trackId == nullptr || trackId->empty()) {
        co_return MethodResult::success(false);
    }
    if (method == "attach") {
        co_return MethodResult::success(attach(*trackId));
    }
    detach(*trackId);
    co_return MethodResult::success(true);
}

bool ScreenFilter::attach(const std::string& trackId) {
    // Attaching the same track again keeps its processor, and with it the stillness measured so
    // far.
    if (trackId == trackId_) {
        return true;
    }
    auto processor = std::make_shared<ScreenProcessor>(now_);
    if (!engine_.setFrameProcessor(trackId, processor)) {
        return false;
    }
    // The new track is filtered first, then the old one let go.
    detach(trackId_);
    trackId_ = trackId;
    processor_ = std::move(processor);
    return true;
}

void ScreenFilter::detach(const std::string& trackId) {
    if (trackId.empty() || trackId != trackId_) {
        return;
    }
    // A track that has ended refuses; the filter is let go all the same.
    (void)engine_.setFrameProcessor(trackId_, nullptr);
    // close() and attach() pass trackId_ itself, so this also empties the parameter; it must not
    // be read afterwards.
    trackId_.clear();
    processor_.reset();
}

}  // namespace lumora::host
