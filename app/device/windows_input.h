#pragma once
// The device's input and system layer as the control executor sees it: builds the
// SendInput-style records for pointer, key and text commands and hands them to the
// platform sink, and forwards system actions and main-window operations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/input_sink.h"
#include "platform/system_actions.h"
#include "platform/window_ops.h"

namespace lumora::device {

class WindowsInput {
public:
    // The parts are borrowed and must outlive this object.
    WindowsInput(platform::InputSink& sink, platform::SystemActions& actions,
                 platform::WindowOps& windows);

    // Pointer operations at the normalised point (clamped into [0, 1]); each sends its
    // records in one batch and is true when every record was inserted.
    bool tap(double x, double y);
    bool down(double x, double y);
    bool move(double x, double y);
    bool up(double x, double y);
    bool rightClick(double x, double y);
    // One wheel record of whole notches (dy / 100, at least one); dy 0 sends nothing.
    bool scroll(double x, double y, double dy);
    // False without sending anything when the name has no virtual key.
    bool key(std::string_view name, const std::vector<std::string>& mods);
    // UTF-8 text typed as UTF-16 units; CR LF and LF become Enter. Empty text is true.
    bool text(std::string_view text);
    // A bare left-button release, no move.
    void releaseLeftButton();

    QCoro::Task<bool> lock();
    // Nothing on success, else the error text.
    QCoro::Task<std::optional<std::string>> signOut();
    QCoro::Task<std::optional<std::string>> reboot();
    // Throw std::runtime_error with the reason when the program could not be started.
    QCoro::Task<void> taskManager();
    QCoro::Task<bool> openSettings();

    bool bringAppToFront();
    void setWindowTitle(const std::string& title);

    // Normalised coordinate to the 0..65535 absolute range, halves away from zero.
    static std::int32_t absolute(double v);

private:
    bool sendAll(const std::vector<platform::InputRecord>& records);
    bool pointer(double x, double y, std::initializer_list<std::uint32_t> events);

    platform::InputSink& sink_;
    platform::SystemActions& actions_;
    platform::WindowOps& windows_;
};

}  // namespace lumora::device
