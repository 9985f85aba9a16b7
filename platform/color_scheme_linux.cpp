// The desktop portal's appearance setting: 1 prefers dark, 2 prefers light, 0 or no
// portal at all means no preference (light). Changes arrive as SettingChanged.
#include <QDBusVariant>
#include <QObject>

#include "platform/color_scheme.h"
#include "platform/desktop_portal.h"

namespace lumora::platform {
namespace {

constexpr auto kNamespace = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";

// Keeps the last known setting in value_: read once at construction, then updated by the portal's
// signal, so prefersDark() needs no bus call.
class PortalColorScheme final : public QObject, public ColorScheme {
    Q_OBJECT
public:
    PortalColorScheme() {
        if (auto value =
                readPortalSetting(QString::fromLatin1(kNamespace), QString::fromLatin1(kKey))) {
            // Without a readable setting value_ stays 0, which counts as light.
            value_ = value->toUInt();
        }
        connectPortalSettingChanged(this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    }

    bool prefersDark() const override { return value_ == 1; }
    // Holds one listener; a later call replaces the earlier one.
    void onChange(std::function<void()> listener) override { listener_ = std::move(listener); }

private slots:
    void settingChanged(const QString& space, const QString& key, const QDBusVariant& value) {
        // The signal also reports other settings, so both namespace and key must match.
        if (space != QLatin1String(kNamespace) || key != QLatin1String(kKey)) {
            return;
        }
        // Stored before the listener runs, so a prefersDark() call from inside it sees the new
        // value.
        value_ = portalValue(value.variant()).toUInt();
        if (listener_) {
            listener_();
        }
    }

private:
    uint value_ = 0;
    std::function<void()> listener_;
};

}  // namespace

std::unique_ptr<ColorScheme> ColorScheme::create() {
    return std::make_unique<PortalColorScheme>();
}

}  // namespace lumora::platform

#include "color_scheme_linux.moc"
