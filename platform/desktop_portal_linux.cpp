/*
 * Reads one desktop setting over the session bus and subscribes a Qt slot to later changes. A read
 * blocks its caller for at most kCallTimeoutMs, and a missing bus, an error or an empty reply all
 * give nullopt.
 */
#include "platform/desktop_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace lumora::platform {
namespace {

constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";
constexpr int kCallTimeoutMs = 1000;

}  // namespace

// The portal wraps the value in one or two variants depending on its version.
QVariant portalValue(const QVariant& wrapped) {
    QVariant value = wrapped;
    // A value wrapped twice takes two passes and a bare one none, so callers get the same plain
    // value.
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

std::optional<QVariant> readPortalSetting(const QString& space, const QString& key) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    call << space << key;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A timeout also arrives as an error message and leaves here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return portalValue(reply.arguments().constFirst());
}

// The signal is not filtered by setting, so the slot must check which one changed.
void connectPortalSettingChanged(QObject* receiver, const char* slot) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.connect(kService, kPath, kInterface, "SettingChanged", receiver, slot);
    }
}

}  // namespace lumora::platform
