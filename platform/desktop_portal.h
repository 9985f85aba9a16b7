#pragma once
// The XDG desktop portal's settings on the session bus (Linux only): one value read, and
// the change signal. Without a bus or a portal nothing is read and nothing arrives.

#include <QString>
#include <QVariant>
#include <optional>

class QObject;

namespace lumora::platform {

// The setting's value, unwrapped; nothing when it cannot be read within a second.
std::optional<QVariant> readPortalSetting(const QString& space, const QString& key);
// The value of a SettingChanged signal, unwrapped.
QVariant portalValue(const QVariant& wrapped);
// Connects slot, taking (QString space, QString key, QDBusVariant value), to the portal's
// SettingChanged signal.
void connectPortalSettingChanged(QObject* receiver, const char* slot);

}  // namespace lumora::platform
