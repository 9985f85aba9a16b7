/*
 * Creates the platform objects, keeps them in one heap block and hands references to them to the
 * parts object, which then shares ownership of that block.
 */
#include "app/device/device_platform_parts.h"

namespace lumora::device {

struct DevicePlatformParts::Owned {
    std::unique_ptr<platform::InputSink> input;
    std::unique_ptr<platform::WindowOps> windows;
    std::unique_ptr<platform::SystemActions> actions;
    std::unique_ptr<platform::ScreenMetrics> metrics;
};

std::unique_ptr<DevicePlatformParts> DevicePlatformParts::system(
    rtc::Engine& engine, platform::ProcessRunner& runner,
    std::unique_ptr<platform::WindowOps> windows) {
    auto owned = std::make_shared<Owned>();
    owned->input = platform::InputSink::create();
    owned->windows = windows ? std::move(windows) : platform::WindowOps::create();
    owned->actions = platform::SystemActions::create(runner);
    owned->metrics = platform::ScreenMetrics::create();
    auto parts = std::make_unique<DevicePlatformParts>(
        engine.desktopCapturer(), *owned->input, *owned->windows, *owned->actions, *owned->metrics);
    // Moving the pointer leaves the objects where they are, so the references stay valid. A
    // shared_ptr can destroy Owned even where the type is incomplete.
    parts->owned_ = std::move(owned);
    return parts;
}

}  // namespace lumora::device
