/*
 * Builds the real platform objects for this machine and hands them out through the same
 * reference-based class that tests fill with fakes. system() creates the objects in an Owned
 * block, binds the references to them, then stores the block in the result so both live equally
 * long.
 */
#include "app/device/device_platform_parts.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace lumora::device {

struct DevicePlatformParts::Owned {
    std::unique_ptr<platform::InputSink> input;
    std::unique_ptr<platform::WindowOps> windows;
    std::unique_ptr<platform::SystemActions> actions;
    std::unique_ptr<platform::ScreenMetrics> metrics;
    std::unique_ptr<platform::Autostart> autostart;
};

namespace {

// This program as it was started, deployment file and all.
std::vector<std::string> thisProgram() {
    // The resolved file path replaces argument 0, so the loop starts at 1: started as "app --x",
    // the list is the full path, then "--x".
    std::vector<std::string> command{
        QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString()};
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        command.push_back(args[i].toStdString());
    }
    return command;
}

}  // namespace

std::unique_ptr<DevicePlatformParts> DevicePlatformParts::system(
    rtc::Engine& engine, platform::ProcessRunner& runner,
    std::unique_ptr<platform::WindowOps> windows) {
    auto owned = std::make_shared<Owned>();
    owned->input = platform::InputSink::create();
    owned->windows = windows ? std::move(windows) : platform::WindowOps::create();
    owned->actions = platform::SystemActions::create(runner);
    owned->metrics = platform::ScreenMetrics::create();
    owned->autostart = platform::Autostart::create(thisProgram());
    auto parts = std::make_unique<DevicePlatformParts>(engine.desktopCapturer(), *owned->input,
                                                       *owned->windows, *owned->actions,
                                                       *owned->metrics, *owned->autostart);
    // Moving the shared pointer does not move the objects, so the references bound above stay
    // valid.
    parts->owned_ = std::move(owned);
    return parts;
}

}  // namespace lumora::device
