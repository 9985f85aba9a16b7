// The SendInput records as Windows receives them, caught by low-level hooks on a thread of
// their own.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/input_sink.h"

using lumora::platform::InputRecord;
using lumora::platform::InputSink;
using namespace std::chrono_literals;

namespace {

// What a hook saw: the message and the fields the records set.
struct Seen {
    WPARAM message;
    DWORD code;   // key: virtual key; mouse: the wheel's mouseData
    DWORD scan;   // key: scan code or UTF-16 unit; mouse: 0
    DWORD flags;  // LLKHF_INJECTED and LLKHF_EXTENDED, or LLMHF_*
    POINT at;     // mouse only
    bool operator==(const Seen& o) const {
        return message == o.message && code == o.code && scan == o.scan && flags == o.flags &&
               at.x == o.at.x && at.y == o.at.y;
    }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{msg 0x" << std::hex << s.message << " code 0x" << s.code << " scan 0x" << s.scan
               << " flags 0x" << s.flags << std::dec << " at " << s.at.x << "," << s.at.y << "}";
}

class Hooks {
public:
    Hooks() {
        current_ = this;
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return threadId_ != 0; });
    }
    ~Hooks() {
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
        current_ = nullptr;
    }
    // What the hooks saw once there are count events (or after two seconds).
    std::vector<Seen> seen(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 2s, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    void run() {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists now
        HHOOK keys = SetWindowsHookExW(WH_KEYBOARD_LL, onKey, GetModuleHandleW(nullptr), 0);
        HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, onMouse, GetModuleHandleW(nullptr), 0);
        {
            std::lock_guard lock(mutex_);
            threadId_ = GetCurrentThreadId();
        }
        changed_.notify_all();
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        }
        UnhookWindowsHookEx(keys);
        UnhookWindowsHookEx(mouse);
    }
    void add(const Seen& s) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(s);
        }
        changed_.notify_all();
    }
    static LRESULT CALLBACK onKey(int code, WPARAM message, LPARAM data) {
        const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
        // Up or down is the message's; wine leaves LLKHF_UP off a packet's release.
        const DWORD flags = k->flags & (LLKHF_INJECTED | LLKHF_EXTENDED);
        current_->add({message, k->vkCode, k->scanCode, flags, {0, 0}});
        return CallNextHookEx(nullptr, code, message, data);
    }
    static LRESULT CALLBACK onMouse(int code, WPARAM message, LPARAM data) {
        const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
        current_->add({message, m->mouseData, 0, m->flags, m->pt});
        return CallNextHookEx(nullptr, code, message, data);
    }

    static inline Hooks* current_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    DWORD threadId_ = 0;
    std::vector<Seen> seen_;
};

}  // namespace

TEST(InputSink, KeysWithTheirFlagsAndTextAsPackets) {
    Hooks hooks;
    const std::vector<InputRecord> records{
        InputRecord::keyboard(VK_SHIFT, 0x2a, 0),
        InputRecord::keyboard(VK_RIGHT, 0x4d, InputRecord::kExtendedKey),
        InputRecord::keyboard(VK_RIGHT, 0x4d, InputRecord::kExtendedKey | InputRecord::kKeyUp),
        InputRecord::keyboard(VK_SHIFT, 0x2a, InputRecord::kKeyUp),
        InputRecord::keyboard(0, 0x0416, InputRecord::kUnicode),  // Ж
        InputRecord::keyboard(0, 0x0416, InputRecord::kUnicode | InputRecord::kKeyUp),
    };
    EXPECT_EQ(InputSink::create()->send(records), records.size());

    const DWORD injected = LLKHF_INJECTED;
    const std::vector<Seen> expected{
        {WM_KEYDOWN, VK_SHIFT, 0x2a, injected, {}},
        {WM_KEYDOWN, VK_RIGHT, 0x4d, injected | LLKHF_EXTENDED, {}},
        {WM_KEYUP, VK_RIGHT, 0x4d, injected | LLKHF_EXTENDED, {}},
        {WM_KEYUP, VK_SHIFT, 0x2a, injected, {}},
        {WM_KEYDOWN, VK_PACKET, 0x0416, injected, {}},
        {WM_KEYUP, VK_PACKET, 0x0416, injected, {}},
    };
    EXPECT_EQ(hooks.seen(expected.size()), expected);
}

TEST(InputSink, AbsoluteMovesButtonsAndTheWheel) {
    Hooks hooks;
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    const std::uint32_t move = InputRecord::kMouseMove | InputRecord::kAbsolute;
    const std::vector<InputRecord> records{
        InputRecord::mouse(0, 0, 0, move),
        InputRecord::mouse(InputRecord::kAbsoluteMax, InputRecord::kAbsoluteMax, 0, move),
        InputRecord::mouse(32768, 16384, 0, move),
        InputRecord::mouse(0, 0, 0, InputRecord::kLeftDown),
        InputRecord::mouse(0, 0, 0, InputRecord::kLeftUp),
        InputRecord::mouse(0, 0, 0, InputRecord::kRightDown),
        InputRecord::mouse(0, 0, 0, InputRecord::kRightUp),
        InputRecord::mouse(0, 0, -2 * InputRecord::kWheelDelta, InputRecord::kWheel),
    };
    EXPECT_EQ(InputSink::create()->send(records), records.size());

    const POINT middle{width / 2, height / 4};
    const DWORD injected = LLMHF_INJECTED;
    // The wheel's amount travels in the high word.
    const DWORD down2 = static_cast<DWORD>(static_cast<WORD>(-240)) << 16;
    const std::vector<Seen> expected{
        {WM_MOUSEMOVE, 0, 0, injected, {0, 0}},
        {WM_MOUSEMOVE, 0, 0, injected, {width - 1, height - 1}},
        {WM_MOUSEMOVE, 0, 0, injected, middle},
        {WM_LBUTTONDOWN, 0, 0, injected, middle},
        {WM_LBUTTONUP, 0, 0, injected, middle},
        {WM_RBUTTONDOWN, 0, 0, injected, middle},
        {WM_RBUTTONUP, 0, 0, injected, middle},
        {WM_MOUSEWHEEL, down2, 0, injected, middle},
    };
    EXPECT_EQ(hooks.seen(expected.size()), expected);
}

TEST(InputSink, NothingToSendSendsNothing) {
    EXPECT_EQ(InputSink::create()->send({}), 0u);
}
