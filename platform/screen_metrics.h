#pragma once
// Size of the primary display in pixels, as the device reports it to the console.
// Standard C++ only, so the Win32 build can include it.

#include <memory>

namespace lumora::platform {

struct ScreenSize {
    int width = 0;
    int height = 0;
    bool operator==(const ScreenSize&) const = default;
};

class ScreenMetrics {
public:
    virtual ~ScreenMetrics() = default;
    // Read fresh on every call (resolution changes); 0 by 0 without a display.
    virtual ScreenSize primarySize() = 0;

    static std::unique_ptr<ScreenMetrics> create();
};

}  // namespace lumora::platform
