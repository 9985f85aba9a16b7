// The colour scheme and reduced motion as the user's settings give them: the registry
// value and the system parameter, set here and read back through the units.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/color_scheme.h"
#include "platform/reduced_motion.h"

using lumora::platform::ColorScheme;
using lumora::platform::ReducedMotion;

namespace {

constexpr wchar_t kPersonalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Sets AppsUseLightTheme for the test and removes it afterwards.
class LightTheme {
public:
    LightTheme() {
        RegCreateKeyExW(HKEY_CURRENT_USER, kPersonalize, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key_, nullptr);
    }
    ~LightTheme() {
        RegDeleteValueW(key_, L"AppsUseLightTheme");
        RegCloseKey(key_);
    }
    void set(DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(key_, L"AppsUseLightTheme", 0, type,
                                 static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace

TEST(ColorScheme, DarkOnlyWhenAppsUseLightThemeIsTheNumberZero) {
    LightTheme value;
    const auto scheme = ColorScheme::create();
    EXPECT_FALSE(scheme->prefersDark());  // no value: light
    const DWORD zero = 0, one = 1;
    value.set(REG_DWORD, &zero, sizeof zero);
    EXPECT_TRUE(scheme->prefersDark());
    value.set(REG_DWORD, &one, sizeof one);
    EXPECT_FALSE(scheme->prefersDark());
    value.set(REG_SZ, L"0", sizeof L"0");  // not a number: no preference
    EXPECT_FALSE(scheme->prefersDark());
}

TEST(ReducedMotion, FollowsTheClientAreaAnimationSetting) {
    BOOL saved = TRUE;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &saved, 0));
    const auto motion = ReducedMotion::create();
    for (const BOOL animations : {FALSE, TRUE}) {
        ASSERT_TRUE(SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0,
                                          reinterpret_cast<void*>(static_cast<INT_PTR>(animations)),
                                          0));
        EXPECT_EQ(motion->reduce(), animations == FALSE);
    }
    SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0,
                          reinterpret_cast<void*>(static_cast<INT_PTR>(saved)), 0);
}
