#pragma once
// Named set-ups of screen states for the review renders: each brings a fresh rig into
// one state.

#include <QString>
#include <functional>
#include <vector>

#include "tests/ui/ui_rig.h"

namespace lumora::ui::testing {

struct ScreenState {
    QString name;
    std::function<void(UiRig&)> setup;
    // What is rendered: the application's root when empty (a window of its own else).
    std::function<QWidget*(UiRig&)> shown = {};
};

// The session view in each phase and the toolbar for each platform.
std::vector<ScreenState> sessionScreens();
// The settings dialog (top and bottom) and the update banner.
std::vector<ScreenState> settingsScreens();

}  // namespace lumora::ui::testing
