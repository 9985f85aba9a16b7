#pragma once
// Where synthetic input goes: a batch of INPUT-style records (the shape SendInput takes)
// inserted into the desktop session in one go. Standard C++ only, so the Win32 build
// can include it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lumora::platform {

// One synthetic event. Mouse records use dx, dy, mouseData and flags; keyboard records
// use vk, scan and flags. Everything else is zero.
struct InputRecord {
    enum class Type : std::uint32_t { Mouse = 0, Keyboard = 1 };

    // Mouse flags.
    static constexpr std::uint32_t kMouseMove = 0x0001;
    static constexpr std::uint32_t kLeftDown = 0x0002;
    static constexpr std::uint32_t kLeftUp = 0x0004;
    static constexpr std::uint32_t kRightDown = 0x0008;
    static constexpr std::uint32_t kRightUp = 0x0010;
    static constexpr std::uint32_t kWheel = 0x0800;
    static constexpr std::uint32_t kAbsolute = 0x8000;
    // Keyboard flags.
    static constexpr std::uint32_t kExtendedKey = 0x0001;
    static constexpr std::uint32_t kKeyUp = 0x0002;
    static constexpr std::uint32_t kUnicode = 0x0004;
    // Absolute coordinates span 0..kAbsoluteMax over the primary display.
    static constexpr std::int32_t kAbsoluteMax = 65535;
    static constexpr std::int32_t kWheelDelta = 120;

    Type type = Type::Mouse;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    // Wheel amount, a signed 32-bit value: positive turns the wheel away from the user.
    std::int32_t mouseData = 0;
    std::uint32_t flags = 0;
    std::uint16_t vk = 0;
    // With kUnicode: one UTF-16 code unit.
    std::uint16_t scan = 0;

    static InputRecord mouse(std::int32_t dx, std::int32_t dy, std::int32_t mouseData,
                             std::uint32_t flags) {
        return {Type::Mouse, dx, dy, mouseData, flags, 0, 0};
    }
    static InputRecord keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
        return {Type::Keyboard, 0, 0, 0, flags, vk, scan};
    }
    bool operator==(const InputRecord&) const = default;
};

class InputSink {
public:
    virtual ~InputSink() = default;
    // Inserts the records in order, in one call; returns how many were inserted. A
    // shortfall is not retried by the caller.
    virtual std::size_t send(const std::vector<InputRecord>& records) = 0;

    // The desktop's sink (XTest on X11, SendInput on Windows). Without a desktop it
    // still exists and inserts nothing.
    static std::unique_ptr<InputSink> create();
};

}  // namespace lumora::platform
