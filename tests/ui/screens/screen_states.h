#pragma once
// Named set-ups of screen states for the review renders: each brings a fresh rig into
// one state.

#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "tests/ui/ui_rig.h"

namespace lumora::ui::testing {

using ScreenState = std::pair<QString, std::function<void(UiRig&)>>;

// The session view in each phase and the toolbar for each platform.
std::vector<ScreenState> sessionScreens();
// The settings dialog (top and bottom) and the update banner.
std::vector<ScreenState> settingsScreens();

}  // namespace lumora::ui::testing
