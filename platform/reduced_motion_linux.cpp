// The desktop portal's settings: "reduced-motion" in the appearance namespace (1 asks for
// less motion), or on GNOME "enable-animations" (false asks for none). Without a portal,
// animations are on. Changes arrive as SettingChanged.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <optional>

#include "platform/reduced_motion.h"

namespace lumora::platform {
namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";
constexpr int kCallTimeoutMs = 1000;

struct Key {
    const char* space;
    const char* name;
    // Whether the key's value asks for fewer animations.
    bool (*reduces)(const QVariant&);
};

const Key kKeys[] = {
    {"org.freedesktop.appearance", "reduced-motion", [](const QVariant& v) { return v.toUInt() == 1; }},
    {"org.gnome.desktop.interface", "enable-animations", [](const QVariant& v) { return !v.toBool(); }},
};

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

class PortalReducedMotion final : public QObject, public ReducedMotion {
    Q_OBJECT
public:
    PortalReducedMotion() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return;
        }
        for (const Key& key : kKeys) {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
            call << QString::fromLatin1(key.space) << QString::fromLatin1(key.name);
            const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                values_[&key - kKeys] = key.reduces(unwrap(reply.arguments().constFirst()));
            }
        }
        bus.connect(kService, kPath, kInterface, "SettingChanged", this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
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
        for (const Key& key : kKeys) {
            if (space == QLatin1String(key.space) && name == QLatin1String(key.name)) {
                values_[&key - kKeys] = key.reduces(unwrap(value.variant()));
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

std::unique_ptr<ReducedMotion> ReducedMotion::create() { return std::make_unique<PortalReducedMotion>(); }

}  // namespace lumora::platform

#include "reduced_motion_linux.moc"
