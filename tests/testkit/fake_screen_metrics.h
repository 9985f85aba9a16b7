#pragma once
// Screen metrics with a size the test sets.

#include "platform/screen_metrics.h"

namespace lumora::testkit {

class FakeScreenMetrics final : public platform::ScreenMetrics {
public:
    explicit FakeScreenMetrics(platform::ScreenSize initial = {1920, 1080}) : size(initial) {}
    platform::ScreenSize primarySize() override {
        ++reads;
        return size;
    }

    platform::ScreenSize size;
    int reads = 0;
};

}  // namespace lumora::testkit
