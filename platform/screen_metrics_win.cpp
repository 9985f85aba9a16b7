// The primary display's size from GetSystemMetrics. Win32 only.
#include <windows.h>

#include "platform/screen_metrics.h"

namespace lumora::platform {
namespace {

class WinScreenMetrics final : public ScreenMetrics {
public:
    ScreenSize primarySize() override {
        return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
};

}  // namespace

std::unique_ptr<ScreenMetrics> ScreenMetrics::create() {
    return std::make_unique<WinScreenMetrics>();
}

}  // namespace lumora::platform
