/*
 * Checks two things the whole widget tree shares: the scope through which widgets reach the
 * services, and the theme. The theme depends on the saved mode and, in system mode, on the
 * desktop's scheme; a change must reach the theme controller, currentTheme() and the application
 * palette alike. It is applied to the existing widgets, which the theme test tracks from start to
 * end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "app/main/app_scope.h"
#include "app/ui/home/code_body.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/shell_tab.h"
#include "app/ui/shell/tab_strip.h"
#include "app/ui/shell/theme_controller.h"
#include "app/ui/widgets/theme.h"
#include "tests/ui/ui_rig.h"

using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;

TEST(LumoraAppTest, EveryWidgetInsideTheRootFindsTheServices) {
    UiRig rig;
    ASSERT_TRUE(rig.app->isVisible()) << "the scope no longer breaks show()";
    auto* deep = rig.app->findChild<CodeBody*>();
    ASSERT_NE(deep, nullptr);
    // Addresses are compared, since a widget deep in the tree must get the very same service
    // object and not an equal one.
    EXPECT_EQ(&app::AppScope::of(deep).device, rig.device.service.get());
    EXPECT_EQ(&app::AppScope::of(rig.app.get()).clock, &rig.clock);

    // This tree has no application root above it, so the lookup has to throw and not return some
    // default.
    QWidget outside;
    QLabel child(&outside);
    EXPECT_THROW(app::AppScope::of(&child), std::logic_error);
}

TEST(LumoraAppTest, ThemeFollowsTheModeAndTheDesktopInPlace) {
    UiRig rig;
    rig.deviceWithCode();
    const QList<QWidget*> before = rig.app->findChildren<QWidget*>();
    // A QPointer turns null when its widget is destroyed, so the list reveals later whether any
    // widget was replaced.
    std::vector<QPointer<QWidget>> kept(before.begin(), before.end());
    EXPECT_EQ(currentTheme().brightness, Brightness::light) << "system mode, desktop says light";

    // An empty field leaves that input as the earlier steps set it, so the order of the rows
    // matters. The last row returns to system mode and expects light because the third row had set
    // the desktop to light.
    struct Step {
        std::optional<settings::ThemeMode> mode;
        std::optional<bool> desktopDark;
        Brightness expected;
    };
    const Step steps[] = {
        {std::nullopt, true, Brightness::dark},
        {settings::ThemeMode::light, std::nullopt, Brightness::light},
        {std::nullopt, false, Brightness::light},
        {settings::ThemeMode::dark, std::nullopt, Brightness::dark},
        {settings::ThemeMode::system, std::nullopt, Brightness::light},
    };
    for (const Step& step : steps) {
        if (step.mode) {
            rig.device.settings->setThemeMode(*step.mode);
        }
        if (step.desktopDark) {
            rig.scheme->set(*step.desktopDark);
        }
        rig.settle();
        EXPECT_EQ(rig.app->theme().brightness(), step.expected);
        EXPECT_EQ(currentTheme().brightness, step.expected);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                  buildTheme(step.expected).window);
    }
    // A desktop that announces nothing itself: the toolkit's theme-change event.
    rig.scheme->dark = true;
    QEvent themeChange(QEvent::ThemeChange);
    QApplication::sendEvent(rig.app.get(), &themeChange);
    EXPECT_EQ(rig.app->theme().brightness(), Brightness::dark);

    rig.device.settings->setThemeMode(settings::ThemeMode::dark);
    rig.settle();
    const QImage shot = rig.app->grab().toImage();
    // The expected colour is the dark theme's window role, #161515, sampled near the bottom edge.
    EXPECT_EQ(QColor(shot.pixel(640, 780)), QColor(0x16, 0x15, 0x15)) << "the window background";

    for (const auto& w : kept) {
        EXPECT_FALSE(w.isNull()) << "no widget was re-created";
    }
    // The pointers prove that nothing was removed; the equal count proves that nothing was added
    // either.
    EXPECT_EQ(rig.app->findChildren<QWidget*>().size(), before.size());
}

TEST(LumoraAppTest, ThemeRolesOfBothBrightnesses) {
    const Theme light = buildTheme(Brightness::light);
    const Theme dark = buildTheme(Brightness::dark);
    struct Role {
        const char* name;
        // A pointer to member lets one row read the same role from both themes.
        QColor Theme::*role;
        const char* light;
        const char* dark;
    };
    const Role roles[] = {
        {"accent", &Theme::accent, "#fbe147", "#fbe147"},
        {"onAccent", &Theme::onAccent, "#282727", "#282727"},
        {"accentContainer", &Theme::accentContainer, "#fef8d7", "#4a431a"},
        {"onAccentContainer", &Theme::onAccentContainer, "#282727", "#fdea7f"},
        {"surface", &Theme::surface, "#ffffff", "#1f1e1e"},
        {"onSurface", &Theme::onSurface, "#000000", "#f2f2f2"},
        {"window", &Theme::window, "#f6f6f4", "#161515"},
        {"outline", &Theme::outline, "#dfe1e2", "#3a3939"},
        {"mutedText", &Theme::mutedText, "#828384", "#a5a6a7"},
        {"link", &Theme::link, "#1565b8", "#fdea7f"},
        {"fieldFill", &Theme::fieldFill, "#ffffff", "#262525"},
        {"fieldFocus", &Theme::fieldFocus, "#282727", "#fbe147"},
        {"disabledFill", &Theme::disabledFill, "#ededeb", "#3a3939"},
        {"surfaceHighest", &Theme::surfaceHighest, "#e6e6e4", "#333232"},
    };
    for (const Role& r : roles) {
        EXPECT_EQ((light.*r.role).name(), r.light) << r.name;
        EXPECT_EQ((dark.*r.role).name(), r.dark) << r.name;
    }
    EXPECT_EQ(light.fontFamily, "Inter");
}
