// The desktop portal's appearance setting: 1 prefers dark, 2 prefers light, 0 or no
// portal at all means no preference (light). Changes arrive as SettingChanged.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QObject>

#include "platform/color_scheme.h"

namespace lumora::platform {
namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";
constexpr auto kNamespace = "org.freedesktop.appearance";
constexpr auto kKey = "color-scheme";
constexpr int kCallTimeoutMs = 1000;

// The portal wraps the value in one or two variants depending on its version.
uint schemeValue(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value.toUInt();
}

class PortalColorScheme final : public QObject, public ColorScheme {
    Q_OBJECT
public:
    PortalColorScheme() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
        call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            value_ = schemeValue(reply.arguments().constFirst());
        }
        bus.connect(kService, kPath, kInterface, "SettingChanged", this,
                    SLOT(settingChanged(QString, QString, QDBusVariant)));
    }

    bool prefersDark() const override { return value_ == 1; }
    void onChange(std::function<void()> listener) override { listener_ = std::move(listener); }

private slots:
    void settingChanged(const QString& space, const QString& key, const QDBusVariant& value) {
        if (space != QLatin1String(kNamespace) || key != QLatin1String(kKey)) {
            return;
        }
        value_ = schemeValue(value.variant());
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
