/*
 * Turns each input operation into a list of records and passes it to the sink in one call. Pointer
 * and wheel records carry the absolute position themselves, so no separate move has to come first.
 * Nothing is remembered between calls: a button pressed by down stays pressed until the caller
 * sends up or releaseLeftButton.
 */
#include "app/device/synthetic_input.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QString>

#include "app/protocol/key_names.h"

namespace lumora::device {
namespace {

using platform::InputRecord;

constexpr std::uint32_t kAbsoluteMove = InputRecord::kMouseMove | InputRecord::kAbsolute;

// Virtual-key codes that need the extended-key flag; keyRecord sets it on press and release alike,
// so the two match.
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

}  // namespace

SyntheticInput::SyntheticInput(platform::InputSink& sink) : sink_(sink) {}

std::int32_t SyntheticInput::absolute(double v) {
    // NaN must go first: clamp would let it through, and lround has no defined result for it. As
    // an example, 0.5 scales to 32767.5 and becomes 32768.
    if (std::isnan(v)) {
        v = 0.0;
    }
    const double scaled = std::clamp(v, 0.0, 1.0) * InputRecord::kAbsoluteMax;
    return static_cast<std::int32_t>(std::lround(scaled));
}

bool SyntheticInput::sendAll(const std::vector<InputRecord>& records) {
    // A short count is a failure, though nothing here undoes the records the sink did take.
    return sink_.send(records) == records.size();
}

bool SyntheticInput::pointer(double x, double y, std::initializer_list<std::uint32_t> events) {
    const std::int32_t ax = absolute(x);
    const std::int32_t ay = absolute(y);
    std::vector<InputRecord> records;
    for (std::uint32_t event : events) {
        records.push_back(InputRecord::mouse(ax, ay, 0, kAbsoluteMove | event));
    }
    return sendAll(records);
}

bool SyntheticInput::tap(double x, double y) {
    return pointer(x, y, {InputRecord::kLeftDown, InputRecord::kLeftUp});
}
bool SyntheticInput::down(double x, double y) {
    return pointer(x, y, {InputRecord::kLeftDown});
}
bool SyntheticInput::move(double x, double y) {
    // Zero adds no button flag, which leaves a plain absolute move.
    return pointer(x, y, {0});
}
bool SyntheticInput::up(double x, double y) {
    return pointer(x, y, {InputRecord::kLeftUp});
}
bool SyntheticInput::rightClick(double x, double y) {
    return pointer(x, y, {InputRecord::kRightDown, InputRecord::kRightUp});
}

bool SyntheticInput::scroll(double x, double y, double dy) {
    if (dy == 0.0 || std::isnan(dy)) {
        return true;
    }
    // Keep notches * 120 inside 32 bits whatever the console sent.
    constexpr std::int32_t kMaxNotches =
        std::numeric_limits<std::int32_t>::max() / InputRecord::kWheelDelta;
    constexpr auto kLimit = static_cast<double>(kMaxNotches);
    // Clamped while still a double, because casting an out-of-range value to an integer is
    // undefined. A dy of 250 gives 2.5 and rounds to 3 notches; 30 rounds to 0 and is raised to 1
    // below.
    auto notches = static_cast<std::int32_t>(std::round(std::clamp(dy / 100.0, -kLimit, kLimit)));
    if (notches == 0) {
        notches = dy > 0 ? 1 : -1;
    }
    // The sign flips because a positive wheel value means rotation away from the user: dy 100 is
    // sent as -120.
    return sendAll(
        {InputRecord::mouse(absolute(x), absolute(y), -notches * InputRecord::kWheelDelta,
                            kAbsoluteMove | InputRecord::kWheel)});
}

bool SyntheticInput::key(std::string_view name, const std::vector<std::string>& mods) {
    const auto vk = protocol::windowsVirtualKey(name);
    if (!vk) {
        return false;
    }
    std::vector<int> held;
    for (const auto& mod : mods) {
        // An unknown modifier is dropped and the key is still sent without it.
        if (auto code = protocol::windowsModifierKey(mod)) {
            held.push_back(*code);
        }
    }
    std::vector<InputRecord> records;
    records.reserve(2 * held.size() + 2);
    for (int m : held) {
        records.push_back(keyRecord(m, false));
    }
    records.push_back(keyRecord(*vk, false));
    records.push_back(keyRecord(*vk, true));
    // Modifiers are released last pressed first, after the key itself is up, so they cover the
    // whole keystroke.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        records.push_back(keyRecord(*it, true));
    }
    return sendAll(records);
}

bool SyntheticInput::text(std::string_view text) {
    QString units = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    units.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::vector<InputRecord> records;
    records.reserve(static_cast<std::size_t>(units.size()) * 2);
    // A character outside the basic plane is two UTF-16 units and goes out as two press and
    // release pairs, in order.
    for (QChar unit : units) {
        if (unit == u'\n') {
            records.push_back(InputRecord::keyboard(13, 0, 0));
            records.push_back(InputRecord::keyboard(13, 0, InputRecord::kKeyUp));
        } else {
            records.push_back(InputRecord::keyboard(0, unit.unicode(), InputRecord::kUnicode));
            records.push_back(InputRecord::keyboard(0, unit.unicode(),
                                                    InputRecord::kUnicode | InputRecord::kKeyUp));
        }
    }
    return records.empty() || sendAll(records);
}

void SyntheticInput::releaseLeftButton() {
    sink_.send({InputRecord::mouse(0, 0, 0, InputRecord::kLeftUp)});
}

}  // namespace lumora::device
