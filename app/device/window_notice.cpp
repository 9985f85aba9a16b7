/*
 * Wraps two window operations as best-effort calls: a std::exception from the window layer ends in
 * a log line instead of reaching the caller.
 */
#include "app/device/window_notice.h"

#include <exception>
#include <string>

#include "core/log.h"

namespace lumora::device {

void raiseMainWindow(platform::WindowOps& windows) {
    try {
        // A false return means the window stayed behind; it is logged like an exception.
        if (!windows.bringAppToFront()) {
            core::logLine("[device] approval prompt not raised: no foreground");
        }
    } catch (const std::exception& e) {
        core::logLine(std::string("[device] approval prompt not raised: ") + e.what());
    }
}

void showRecordingNotice(platform::WindowOps& windows, bool on) {
    try {
        windows.setWindowTitle(on ? "Lumora — идёт запись экрана" : "Lumora");
    } catch (const std::exception& e) {
        core::logLine(std::string("[device] recording notice: ") + e.what());
    }
}

}  // namespace lumora::device
