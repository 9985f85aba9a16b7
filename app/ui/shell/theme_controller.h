#pragma once
// Keeps the application styled after the settings' theme mode and, for "system", the
// desktop's colour preference: Fusion, the theme's palette and style sheet. Re-styles in
// place: no widget is re-created and no service restarted.

#include <QObject>
#include <memory>

#include "app/settings/app_settings.h"
#include "app/ui/widgets/theme.h"
#include "platform/color_scheme.h"

namespace lumora::ui {

class ThemeController : public QObject {
    Q_OBJECT
public:
    // Applies the theme at once; follows settings and scheme from then on. Both must
    // outlive this object.
    ThemeController(settings::AppSettings& settings, platform::ColorScheme& scheme,
                    QObject* parent = nullptr);

    Brightness brightness() const { return brightness_; }

signals:
    void themeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _apply(bool force);

    settings::AppSettings& settings_;
    platform::ColorScheme& scheme_;
    Brightness brightness_ = Brightness::light;
};

// The palette Fusion paints standard controls with under theme.
QPalette paletteFor(const Theme& theme);

}  // namespace lumora::ui
