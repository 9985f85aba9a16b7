/*
 * Translates pointer, key and text commands into input records and runs system actions as
 * coroutines. Pointer calls build their records in pointer(), while scroll, key and text build
 * their own; these all pass through sendAll, which compares the sink's count with the batch size.
 * System actions go through ActionAwaiter, which turns a completion callback into a co_await
 * result, where an empty outcome means success.
 */
#include "app/device/windows_input.h"

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <functional>
#include <limits>
#include <stdexcept>

#include <QString>

#include "app/protocol/key_names.h"

namespace lumora::device {
namespace {

using platform::InputRecord;
using platform::SystemActions;

constexpr std::uint32_t kAbsoluteMove = InputRecord::kMouseMove | InputRecord::kAbsolute;

// Windows uses the extended flag to tell the dedicated navigation keys from their numeric-pad
// twins, which share virtual-key codes.
bool isExtendedKey(int vk) {
    return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 91;
}

InputRecord keyRecord(int vk, bool up) {
    std::uint32_t flags = isExtendedKey(vk) ? InputRecord::kExtendedKey : 0;
    if (up) {
        flags |= InputRecord::kKeyUp;
    }
    return InputRecord::keyboard(static_cast<std::uint16_t>(vk), 0, flags);
}

// Waits for one SystemActions callback, which may also come before the call returns.
class ActionAwaiter {
public:
    explicit ActionAwaiter(std::function<void(SystemActions::Done)> start)
        : start_(std::move(start)) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
        handle_ = h;
        // The lambda holds this, so the awaiter has to stay alive until the callback has run; it
        // does, as part of the suspended coroutine's frame.
        start_([this](SystemActions::Outcome outcome) {
            result_ = std::move(outcome);
            // Resumes only after await_suspend has settled on suspending. Resuming during start_
            // could run the coroutine on and destroy this awaiter while await_suspend still uses
            // it.
            if (suspended_) {
                handle_.resume();
            }
        });
        // The callback already came: returning false continues the coroutine at once. The outer
        // optional says whether it came, the inner outcome whether it carries an error.
        if (result_) {
            return false;
        }
        suspended_ = true;
        return true;
    }
    SystemActions::Outcome await_resume() { return std::move(*result_); }

private:
    std::function<void(SystemActions::Done)> start_;
    std::optional<SystemActions::Outcome> result_;
    std::coroutine_handle<> handle_;
    bool suspended_ = false;
};

}  // namespace

WindowsInput::WindowsInput(platform::InputSink& sink, platform::SystemActions& actions,
                           platform::WindowOps& windows)
    : sink_(sink), actions_(actions), windows_(windows) {}

std::int32_t WindowsInput::absolute(double v) {
    // clamp lets NaN through and lround has no defined result for it, so NaN becomes 0. For
    // ordinary input, 0.5 scales to 32767.5 and rounds to 32768.
    if (std::isnan(v)) {
        v = 0.0;
    }
    const double scaled = std::clamp(v, 0.0, 1.0) * InputRecord::kAbsoluteMax;
    return static_cast<std::int32_t>(std::lround(scaled));
}

bool WindowsInput::sendAll(const std::vector<InputRecord>& records) {
    return sink_.send(records) == records.size();
}

bool WindowsInput::pointer(double x, double y, std::initializer_list<std::uint32_t> events) {
    const std::int32_t ax = absolute(x);
    const std::int32_t ay = absolute(y);
    std::vector<InputRecord> records;
    for (std::uint32_t event : events) {
        // Each record carries the position along with its button event, so a click lands at the
        // point without a separate move before it.
        records.push_back(InputRecord::mouse(ax, ay, 0, kAbsoluteMove | event));
    }
    return sendAll(records);
}

bool WindowsInput::tap(double x, double y) {
    return pointer(x, y, {InputRecord::kLeftDown, InputRecord::kLeftUp});
}
bool WindowsInput::down(double x, double y) {
    return pointer(x, y, {InputRecord::kLeftDown});
}
bool WindowsInput::move(double x, double y) {
    // An event of 0 adds no button flag and leaves a plain absolute move.
    return pointer(x, y, {0});
}
bool WindowsInput::up(double x, double y) {
    return pointer(x, y, {InputRecord::kLeftUp});
}
bool WindowsInput::rightClick(double x, double y) {
    return pointer(x, y, {InputRecord::kRightDown, InputRecord::kRightUp});
}

bool WindowsInput::scroll(double x, double y, double dy) {
    if (dy == 0.0 || std::isnan(dy)) {
        return true;
    }
    // Keep notches * 120 inside 32 bits whatever the console sent.
    constexpr double kMaxNotches =
        std::numeric_limits<std::int32_t>::max() / InputRecord::kWheelDelta;
    auto notches =
        static_cast<std::int32_t>(std::round(std::clamp(dy / 100.0, -kMaxNotches, kMaxNotches)));
    // Small deltas still scroll: dy 30 rounds to 0 and becomes one notch, dy -30 becomes minus
    // one.
    if (notches == 0) {
        notches = dy > 0 ? 1 : -1;
    }
    // The sign flips because positive wheel data scrolls up on Windows: dy 250 gives 3 notches and
    // wheel data -360.
    return sendAll(
        {InputRecord::mouse(absolute(x), absolute(y), -notches * InputRecord::kWheelDelta,
                            kAbsoluteMove | InputRecord::kWheel)});
}

bool WindowsInput::key(std::string_view name, const std::vector<std::string>& mods) {
    const auto vk = protocol::windowsVirtualKey(name);
    if (!vk) {
        return false;
    }
    std::vector<int> held;
    for (const auto& mod : mods) {
        // A modifier without a key code is skipped, and the key is still sent with the others.
        if (auto code = protocol::windowsModifierKey(mod)) {
            held.push_back(*code);
        }
    }
    std::vector<InputRecord> records;
    for (int m : held) {
        records.push_back(keyRecord(m, false));
    }
    records.push_back(keyRecord(*vk, false));
    records.push_back(keyRecord(*vk, true));
    // Modifiers are released in reverse, so Ctrl+Shift+A nests as Ctrl, Shift, A down, then A,
    // Shift, Ctrl up.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        records.push_back(keyRecord(*it, true));
    }
    return sendAll(records);
}

bool WindowsInput::text(std::string_view text) {
    QString units = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Without this the CR of a CR LF pair would be typed as a character of its own before Enter.
    units.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::vector<InputRecord> records;
    records.reserve(static_cast<std::size_t>(units.size()) * 2);
    for (QChar unit : units) {
        if (unit == u'\n') {
            records.push_back(InputRecord::keyboard(13, 0, 0));
            records.push_back(InputRecord::keyboard(13, 0, InputRecord::kKeyUp));
        } else {
            // Unicode records carry the UTF-16 unit in the scan field with key code 0. A character
            // outside the basic plane is two units and so four records.
            records.push_back(InputRecord::keyboard(0, unit.unicode(), InputRecord::kUnicode));
            records.push_back(InputRecord::keyboard(0, unit.unicode(),
                                                    InputRecord::kUnicode | InputRecord::kKeyUp));
        }
    }
    return records.empty() || sendAll(records);
}

void WindowsInput::releaseLeftButton() {
    // Without the move flag the zero coordinates do not shift the cursor.
    sink_.send({InputRecord::mouse(0, 0, 0, InputRecord::kLeftUp)});
}

QCoro::Task<bool> WindowsInput::lock() {
    auto outcome = co_await ActionAwaiter([this](auto done) { actions_.lock(std::move(done)); });
    co_return !outcome.has_value();
}

QCoro::Task<std::optional<std::string>> WindowsInput::signOut() {
    co_return co_await ActionAwaiter([this](auto done) { actions_.signOut(std::move(done)); });
}

QCoro::Task<std::optional<std::string>> WindowsInput::reboot() {
    co_return co_await ActionAwaiter([this](auto done) { actions_.reboot(std::move(done)); });
}

QCoro::Task<void> WindowsInput::taskManager() {
    auto outcome =
        co_await ActionAwaiter([this](auto done) { actions_.taskManager(std::move(done)); });
    if (outcome) {
        throw std::runtime_error(*outcome);
    }
}

QCoro::Task<bool> WindowsInput::openSettings() {
    auto outcome =
        co_await ActionAwaiter([this](auto done) { actions_.openSettings(std::move(done)); });
    if (outcome) {
        throw std::runtime_error(*outcome);
    }
    // True is the only value returned; failure leaves as the exception above.
    co_return true;
}

bool WindowsInput::bringAppToFront() {
    return windows_.bringAppToFront();
}

void WindowsInput::setWindowTitle(const std::string& title) {
    windows_.setWindowTitle(title);
}

}  // namespace lumora::device
