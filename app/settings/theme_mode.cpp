/*
 * Converts the colour scheme choice to text and back; parsing compares against themeModeName's own
 * output, so a name is spelled in one place.
 */
#include "app/settings/theme_mode.h"

namespace lumora::settings {

std::string_view themeModeName(ThemeMode mode) {
    switch (mode) {
        case ThemeMode::system:
            return "system";
        case ThemeMode::light:
            return "light";
        case ThemeMode::dark:
            return "dark";
    }
    // Reached by values outside the enumerators, such as a cast integer.
    return "system";
}

ThemeMode parseThemeMode(std::string_view text) {
    for (ThemeMode mode : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        if (themeModeName(mode) == text) {
            return mode;
        }
    }
    return ThemeMode::system;
}

}  // namespace lumora::settings
