#pragma once
// The platform parts one device needs, made in one place so the device service never
// names a platform: the screen capturer, the input sink, the main window's operations,
// the system actions, the primary screen's size, the login autostart list and the operating
// system's name. Tests hand in fakes instead.

#include <memory>
#include <string>

#include "platform/autostart.h"
#include "platform/input_sink.h"
#include "platform/os_name.h"
#include "platform/process_runner.h"
#include "platform/screen_metrics.h"
#include "platform/system_actions.h"
#include "platform/window_ops.h"
#include "rtc/desktop_capturer.h"
#include "rtc/engine.h"

namespace lumora::device {

class DevicePlatformParts {
public:
    // Borrowed parts; each must outlive this object.
    DevicePlatformParts(rtc::DesktopCapturer& capturer, platform::InputSink& input,
                        platform::WindowOps& windows, platform::SystemActions& actions,
                        platform::ScreenMetrics& metrics, platform::Autostart& autostart,
                        std::string os = platform::osName())
        : capturer_(capturer),
          input_(input),
          windows_(windows),
          actions_(actions),
          metrics_(metrics),
          autostart_(autostart),
          os_(std::move(os)) {}

    // This machine's parts, the capturer from engine; engine and runner must outlive
    // the result. windows: the host's own main window; empty: looked up by its title.
    // Autostart starts this program again with the arguments it was given.
    static std::unique_ptr<DevicePlatformParts> system(
        rtc::Engine& engine, platform::ProcessRunner& runner,
        std::unique_ptr<platform::WindowOps> windows = nullptr);

    rtc::DesktopCapturer& capturer() const { return capturer_; }
    platform::InputSink& input() const { return input_; }
    platform::WindowOps& windows() const { return windows_; }
    platform::SystemActions& actions() const { return actions_; }
    platform::ScreenMetrics& metrics() const { return metrics_; }
    platform::Autostart& autostart() const { return autostart_; }
    // "windows" or "linux", as the device names its system to the broker and the console.
    const std::string& os() const { return os_; }

private:
    struct Owned;

    rtc::DesktopCapturer& capturer_;
    platform::InputSink& input_;
    platform::WindowOps& windows_;
    platform::SystemActions& actions_;
    platform::ScreenMetrics& metrics_;
    platform::Autostart& autostart_;
    std::string os_;
    std::shared_ptr<Owned> owned_;  // set only by system()
};

}  // namespace lumora::device
