#pragma once
// The colour scheme the user chose: follow the system, or always light or dark.

#include <string_view>

namespace lumora::settings {

enum class ThemeMode { system, light, dark };

// "system", "light", "dark".
std::string_view themeModeName(ThemeMode mode);
// The mode whose name equals text exactly; system for anything else.
ThemeMode parseThemeMode(std::string_view text);

}  // namespace lumora::settings
