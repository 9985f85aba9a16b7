#include "platform/gnome_remote_desktop.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <chrono>
#include <stdexcept>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

#include "core/detached.h"
#include "core/log.h"

namespace lumora::platform {
namespace {

constexpr auto kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr auto kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr auto kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr auto kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr auto kScreenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr auto kProperties = "org.freedesktop.DBus.Properties";
// The cursor drawn into the frames, as X11's capture does.
constexpr uint kCursorEmbedded = 1;
constexpr int kCallTimeoutMs = 5000;
constexpr std::chrono::milliseconds kNodeWait{5000};
constexpr uint kAxisVertical = 0;
constexpr Keysym kKeysymV = 0x76;
const QStringList kTextTypes = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                "TEXT"};

std::weak_ptr<GnomeRemoteDesktop>& current() {
    static std::weak_ptr<GnomeRemoteDesktop> session;
    return session;
}

QDBusConnection bus() {
    return QDBusConnection::sessionBus();
}

// One method call awaited; its reply's arguments, or std::runtime_error with the bus's
// reason.
QCoro::Task<QList<QVariant>> call(const char* service, QString path, const char* interface,
                                  const char* method, QList<QVariant> arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = co_await bus().asyncCall(message, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw std::runtime_error(std::string(method) + ": " + reply.errorMessage().toStdString());
    }
    co_return reply.arguments();
}

// One property's value, unwrapped.
QCoro::Task<QVariant> readProperty(const char* service, QString path, const char* interface,
                                   const char* name) {
    // Arguments are built before each co_await: GCC 12 cannot keep a braced list's array in
    // a coroutine frame.
    QList<QVariant> arguments;
    arguments << QString(interface) << QString(name);
    const QList<QVariant> reply =
        co_await call(service, std::move(path), kProperties, "Get", std::move(arguments));
    co_return reply.isEmpty() ? QVariant() : reply.constFirst();
}

QString objectPath(const QList<QVariant>& reply) {
    return reply.isEmpty() ? QString() : reply.constFirst().value<QDBusObjectPath>().path();
}

QVariant unwrapped(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

// The (ii) "size" of a stream's Parameters.
ScreenSize sizeFrom(const QVariant& parameters) {
    const QVariantMap map = qdbus_cast<QVariantMap>(unwrapped(parameters));
    const QVariant size = map.value("size");
    if (size.userType() != qMetaTypeId<QDBusArgument>()) {
        return {};
    }
    const QDBusArgument argument = size.value<QDBusArgument>();
    int width = 0, height = 0;
    argument.beginStructure();
    argument >> width >> height;
    argument.endStructure();
    return {width, height};
}

}  // namespace

QCoro::Task<std::shared_ptr<GnomeRemoteDesktop>> GnomeRemoteDesktop::open() {
    if (!bus().isConnected()) {
        throw std::runtime_error("no session bus");
    }
    // Dropped from any thread (the capture's last hold): the session stops at once, the
    // object goes on its own thread.
    std::shared_ptr<GnomeRemoteDesktop> self(new GnomeRemoteDesktop(), [](GnomeRemoteDesktop* p) {
        p->stopSession();
        p->deleteLater();
    });
    self->session_ = objectPath(co_await call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop",
                                              kRemoteDesktop, "CreateSession"));
    bus().connect(kRemoteDesktop, self->session_, kRemoteDesktopSession, "Closed", self.get(),
                  SLOT(onClosedSignal()));
    // A compositor that goes away (it crashed, the user signed out) ends the session too.
    auto* watcher = new QDBusServiceWatcher(
        kRemoteDesktop, bus(), QDBusServiceWatcher::WatchForUnregistration, self.get());
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, self.get(),
                     &GnomeRemoteDesktop::onClosedSignal);
    const QString sessionId = unwrapped(co_await readProperty(kRemoteDesktop, self->session_,
                                                              kRemoteDesktopSession, "SessionId"))
                                  .toString();
    QVariantMap castOptions;
    castOptions.insert("remote-desktop-session-id", sessionId);
    QList<QVariant> castArguments;
    castArguments << castOptions;
    const QString cast =
        objectPath(co_await call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast,
                                 "CreateSession", std::move(castArguments)));
    QVariantMap recordOptions;
    recordOptions.insert("cursor-mode", QVariant::fromValue(kCursorEmbedded));
    QList<QVariant> recordArguments;
    recordArguments << QString() << recordOptions;  // "" is the primary monitor
    self->stream_ = objectPath(co_await call(kScreenCast, cast, kScreenCastSession, "RecordMonitor",
                                             std::move(recordArguments)));
    bus().connect(kScreenCast, self->stream_, kScreenCastStream, "PipeWireStreamAdded", self.get(),
                  SLOT(onStreamAdded(uint)));
    co_await call(kRemoteDesktop, self->session_, kRemoteDesktopSession, "Start");
    const std::optional<uint> node =
        co_await qCoro(self.get(), &GnomeRemoteDesktop::nodeAdded, kNodeWait);
    if (!node) {
        throw std::runtime_error("the screen cast gave no PipeWire stream");
    }
    self->node_ = *node;
    self->size_ = sizeFrom(
        co_await readProperty(kScreenCast, self->stream_, kScreenCastStream, "Parameters"));
    bus().connect(kRemoteDesktop, self->session_, kRemoteDesktopSession, "SelectionTransfer",
                  self.get(), SLOT(onSelectionTransfer(QString, uint)));
    QList<QVariant> clipboardArguments;
    clipboardArguments << QVariantMap();
    co_await call(kRemoteDesktop, self->session_, kRemoteDesktopSession, "EnableClipboard",
                  std::move(clipboardArguments));
    // The first event of each of the session's new input devices is lost: a pointer move by
    // a pixel and back, and a Shift tap, take them.
    self->notify("NotifyPointerMotionRelative", {1.0, 0.0});
    self->notify("NotifyPointerMotionRelative", {-1.0, 0.0});
    self->key(kKeysymShiftL, true);
    self->key(kKeysymShiftL, false);
    current() = self;
    co_return self;
}

std::shared_ptr<GnomeRemoteDesktop> GnomeRemoteDesktop::active() {
    return current().lock();
}

void GnomeRemoteDesktop::onStreamAdded(uint node) {
    emit nodeAdded(node);
}

void GnomeRemoteDesktop::onClosedSignal() {
    if (std::exchange(closed_, true)) {
        return;
    }
    core::logLine("[capture] the desktop ended the remote-desktop session");
    if (auto handler = std::exchange(closedHandler_, nullptr)) {
        handler();
    }
}

void GnomeRemoteDesktop::stopSession() {
    if (std::exchange(closed_, true) || session_.isEmpty()) {
        return;
    }
    // Ends the screen cast with it.
    notify("Stop", {});
}

void GnomeRemoteDesktop::notify(const char* method, const QList<QVariant>& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kRemoteDesktop, session_, kRemoteDesktopSession, method);
    message.setArguments(arguments);
    // Not awaited: messages on one connection arrive in order, and input must not wait.
    message.setAutoStartService(false);
    bus().send(message);
}

void GnomeRemoteDesktop::movePointer(double x, double y) {
    notify("NotifyPointerMotionAbsolute", {stream_, x, y});
}

void GnomeRemoteDesktop::button(int code, bool pressed) {
    notify("NotifyPointerButton", {code, pressed});
}

void GnomeRemoteDesktop::scroll(int notches) {
    // Mutter's positive steps scroll down, toward the user.
    notify("NotifyPointerAxisDiscrete", {QVariant::fromValue(kAxisVertical), -notches});
}

void GnomeRemoteDesktop::key(Keysym sym, bool pressed) {
    notify("NotifyKeyboardKeysym", {QVariant::fromValue(uint(sym)), pressed});
}

void GnomeRemoteDesktop::paste(const std::string& utf8) {
    selection_ = QByteArray::fromStdString(utf8);
    notify("SetSelection", {QVariantMap{{"mime-types", kTextTypes}}});
    key(kKeysymControlL, true);
    key(kKeysymV, true);
    key(kKeysymV, false);
    key(kKeysymControlL, false);
}

void GnomeRemoteDesktop::onSelectionTransfer(const QString& mime, uint serial) {
    if (!kTextTypes.contains(mime)) {
        notify("SelectionWriteDone", {QVariant::fromValue(serial), false});
        return;
    }
    core::startDetached(writeSelection(serial, selection_), "[control] clipboard text");
}

QCoro::Task<void> GnomeRemoteDesktop::writeSelection(uint serial, QByteArray text) {
    bool ok = false;
    try {
        QList<QVariant> arguments;
        arguments << QVariant::fromValue(serial);
        const QList<QVariant> reply = co_await call(kRemoteDesktop, session_, kRemoteDesktopSession,
                                                    "SelectionWrite", std::move(arguments));
        const auto fd = reply.isEmpty() ? QDBusUnixFileDescriptor()
                                        : reply.constFirst().value<QDBusUnixFileDescriptor>();
        ok = fd.isValid();
        qsizetype written = 0;
        while (ok && written < text.size()) {
            const ssize_t n = ::write(fd.fileDescriptor(), text.constData() + written,
                                      static_cast<size_t>(text.size() - written));
            ok = n > 0;
            written += ok ? n : 0;
        }
    } catch (const std::exception& e) {
        core::logLine(std::string("[control] clipboard text: ") + e.what());
    }
    notify("SelectionWriteDone", {QVariant::fromValue(serial), ok});
}

}  // namespace lumora::platform
