/*
 * Turns the settings' theme mode and the desktop's colour preference into one brightness, and
 * restyles the application when that brightness changes. Three sources lead to _apply: the
 * settings' signal, the colour scheme's callback and the toolkit's ThemeChange events seen through
 * an application-wide event filter. _apply compares the wanted brightness with the current one, so
 * overlapping notifications cost little. When it does restyle, it publishes the new theme first,
 * then sets palette, font and style sheet, and finally emits themeChanged.
 */
#include "app/ui/shell/theme_controller.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace lumora::ui {

QPalette paletteFor(const Theme& t) {
    QPalette p;
    p.setColor(QPalette::Window, t.window);
    p.setColor(QPalette::WindowText, t.onSurface);
    p.setColor(QPalette::Base, t.fieldFill);
    p.setColor(QPalette::AlternateBase, t.surfaceLow);
    p.setColor(QPalette::Text, t.onSurface);
    p.setColor(QPalette::Button, t.surface);
    p.setColor(QPalette::ButtonText, t.onSurface);
    p.setColor(QPalette::Highlight, t.accent);
    p.setColor(QPalette::HighlightedText, t.onAccent);
    p.setColor(QPalette::ToolTipBase, t.surface);
    p.setColor(QPalette::ToolTipText, t.onSurface);
    p.setColor(QPalette::PlaceholderText, t.mutedText);
    p.setColor(QPalette::Link, t.link);
    p.setColor(QPalette::Mid, t.outline);
    p.setColor(QPalette::Midlight, t.outline);
    p.setColor(QPalette::Light, t.surfaceHighest);
    p.setColor(QPalette::Dark, t.outline);
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 60));
    // setColor without a group writes the active, inactive and disabled groups alike, so these
    // disabled overrides must come after the general colours.
    p.setColor(QPalette::Disabled, QPalette::Text, t.mutedText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, t.mutedText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, t.mutedText);
    return p;
}

ThemeController::ThemeController(settings::AppSettings& settings, platform::ColorScheme& scheme,
                                 QObject* parent)
    : QObject(parent), settings_(settings), scheme_(scheme) {
    // Without a QApplication the cast gives null and the widget styling is skipped; the theme
    // itself is still set.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (app->style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
            app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        }
        app->installEventFilter(this);
    }
    connect(&settings_, &settings::AppSettings::changed, this, [this] { _apply(false); });
    // The callback is held by the scheme, which outlives this object, so it goes through a
    // QPointer that turns null on destruction.
    QPointer<ThemeController> self(this);
    scheme_.onChange([self] {
        if (self) {
            self->_apply(false);
        }
    });
    // Forced, because brightness_ starts as light: a light theme wanted at startup would otherwise
    // count as unchanged and never be applied.
    _apply(true);
}

bool ThemeController::eventFilter(QObject* watched, QEvent* event) {
    // The toolkit's own signal that the desktop's appearance changed (Windows sends it on
    // a colour-setting change); it reaches every widget, so it is taken once per window.
    if (event->type() == QEvent::ThemeChange && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        _apply(false);
    }
    return QObject::eventFilter(watched, event);
}

void ThemeController::_apply(bool force) {
    Brightness wanted = Brightness::light;
    switch (settings_.themeMode()) {
        case settings::ThemeMode::light:
            wanted = Brightness::light;
            break;
        case settings::ThemeMode::dark:
            wanted = Brightness::dark;
            break;
        case settings::ThemeMode::system:
            wanted = scheme_.prefersDark() ? Brightness::dark : Brightness::light;
            break;
    }
    // If the desktop turns dark with three windows open, the first ThemeChange restyles and sets
    // brightness_ to dark; the next two find it equal and return here.
    if (!force && wanted == brightness_) {
        return;
    }
    brightness_ = wanted;
    const Theme theme = buildTheme(wanted);
    // Must precede the calls below: setting the palette and style sheet sends change events, and
    // widgets answer them by reading currentTheme().
    setCurrentTheme(theme);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setPalette(paletteFor(theme));
        app->setFont(themeFont(14));
        app->setStyleSheet(styleSheetFor(theme));
        // Custom-painted widgets read the theme when they paint.
        for (QWidget* w : QApplication::allWidgets()) {
            w->update();
        }
    }
    emit themeChanged();
}

}  // namespace lumora::ui
