// SendInput with the records as Windows defines INPUT. Win32 only.
#include <windows.h>

#include "platform/input_sink.h"

namespace lumora::platform {
namespace {

#ifdef _WIN64
static_assert(sizeof(INPUT) == 40, "SendInput records are 40 bytes on 64-bit Windows");
#endif

class WinInputSink final : public InputSink {
public:
    std::size_t send(const std::vector<InputRecord>& records) override {
        if (records.empty()) {
            return 0;
        }
        // Value-initialised, so every field we do not set (time, extra info) is zero.
        std::vector<INPUT> inputs(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const InputRecord& r = records[i];
            INPUT& in = inputs[i];
            if (r.type == InputRecord::Type::Mouse) {
                in.type = INPUT_MOUSE;
                in.mi.dx = r.dx;
                in.mi.dy = r.dy;
                in.mi.mouseData = static_cast<DWORD>(r.mouseData);
                in.mi.dwFlags = r.flags;
            } else {
                in.type = INPUT_KEYBOARD;
                in.ki.wVk = r.vk;
                in.ki.wScan = r.scan;
                in.ki.dwFlags = r.flags;
            }
        }
        return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
};

}  // namespace

std::unique_ptr<InputSink> InputSink::create() {
    return std::make_unique<WinInputSink>();
}

}  // namespace lumora::platform
