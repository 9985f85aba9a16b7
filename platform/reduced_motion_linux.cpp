// The desktop portal's settings: "reduced-motion" in the appearance namespace (1 asks for
// less motion), or on GNOME "enable-animations" (false asks for none). Without a portal,
// animations are on. Changes arrive as SettingChanged.
#include <QDBusVariant>
#include <QObject>
#include <iterator>
#include <optional>

#include "platform/desktop_portal.h"
#include "platform/reduced_motion.h"

namespace lumora::platform {
namespace {

struct Key {
    const char* space;
    const char* name;
    // Whether the key's value asks for fewer animations.
    bool (*reduces)(const QVariant&);
};

const Key kKeys[] = {
    {"org.freedesktop.appearance", "reduced-motion",
     [](const QVariant& v) { return v.toUInt() == 1; }},
    {"org.gnome.desktop.interface", "enable-animations",
     [](const QVariant& v) { return !v.toBool(); }},
};

class PortalReducedMotion final : public QObject, public ReducedMotion {
    Q_OBJECT
public:
    PortalReducedMotion() {
        for (std::size_t i = 0; i < std::size(kKeys); ++i) {
            if (auto value = readPortalSetting(QString::fromLatin1(kKeys[i].space),
                                               QString::fromLatin1(kKeys[i].name))) {
                values_[i] = kKeys[i].reduces(*value);
            }
        }
        connectPortalSettingChanged(this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    }

    // The first key the desktop knows decides.
    bool reduce() const override {
        for (const auto& value : values_) {
            if (value) {
                return *value;
            }
        }
        return false;
    }
    void onChange(std::function<void()> listener) override { listener_ = std::move(listener); }

private slots:
    void settingChanged(const QString& space, const QString& name, const QDBusVariant& value) {
        for (std::size_t i = 0; i < std::size(kKeys); ++i) {
            if (space == QLatin1String(kKeys[i].space) && name == QLatin1String(kKeys[i].name)) {
                values_[i] = kKeys[i].reduces(portalValue(value.variant()));
                if (listener_) {
                    listener_();
                }
            }
        }
    }

private:
    std::optional<bool> values_[std::size(kKeys)];
    std::function<void()> listener_;
};

}  // namespace

std::unique_ptr<ReducedMotion> ReducedMotion::create() {
    return std::make_unique<PortalReducedMotion>();
}

}  // namespace lumora::platform

#include "reduced_motion_linux.moc"
