#pragma once
// Window operations that record the titles set and the raise requests.

#include <string>
#include <vector>

#include "platform/window_ops.h"

namespace lumora::testkit {

class FakeWindowOps final : public platform::WindowOps {
public:
    bool hasMainWindow() override { return mainWindow; }
    bool bringAppToFront() override {
        ++raises;
        return mainWindow && foregroundGranted;
    }
    void setWindowTitle(const std::string& title) override {
        if (mainWindow) {
            titles.push_back(title);
        }
    }

    bool mainWindow = true;
    bool foregroundGranted = true;
    int raises = 0;
    std::vector<std::string> titles;
};

}  // namespace lumora::testkit
