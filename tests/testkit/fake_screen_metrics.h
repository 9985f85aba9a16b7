#pragma once
// Screen metrics with a size the test sets.

#include "platform/screen_metrics.h"

namespace lumora::testkit {

class FakeScreenMetrics final : public platform::ScreenMetrics {
public:
    explicit FakeScreenMetrics(platform::ScreenSize size = {1920, 1080}) : size(size) {}
    platform::ScreenSize primarySize() override {
        ++reads;
        return size;
    }

    platform::ScreenSize size;
    int reads = 0;
};

}  // namespace lumora::testkit
