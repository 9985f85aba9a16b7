#pragma once
// A remote-desktop session of GNOME's compositor through Mutter's own D-Bus interfaces on
// the session bus, with a screen cast of the primary monitor: the PipeWire node the screen
// is read from, its size, and the input the session inserts. The capture opens one per
// Lumora session and holds it; the input sink and the screen metrics use the one open.
// Main thread, except that dropping the last hold is safe from any thread. Linux only.

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "platform/input_mapping.h"
#include "platform/screen_metrics.h"

namespace lumora::platform {

class GnomeRemoteDesktop final : public QObject {
    Q_OBJECT
public:
    // Linux input codes of the buttons.
    static constexpr int kButtonLeft = 0x110;
    static constexpr int kButtonRight = 0x111;

    // A started session whose stream has its node. Throws std::runtime_error when the
    // session bus has no GNOME remote desktop or it refuses one.
    static QCoro::Task<std::shared_ptr<GnomeRemoteDesktop>> open();
    // The session open now; null when none.
    static std::shared_ptr<GnomeRemoteDesktop> active();

    std::uint32_t node() const { return node_; }
    // The session's D-Bus object path.
    QString sessionPath() const { return session_; }
    // The monitor's size in pixels, which stream coordinates span.
    ScreenSize size() const { return size_; }
    // Called once, on the main thread, when the desktop ends the session itself.
    void onClosed(std::function<void()> handler) { closedHandler_ = std::move(handler); }

    // Input, in order. Coordinates are stream pixels.
    void movePointer(double x, double y);
    void button(int code, bool pressed);
    // Wheel notches; positive turns the wheel away from the user.
    void scroll(int notches);
    void key(Keysym sym, bool pressed);
    // Text the keymap may lack: handed over as the clipboard's content and pasted.
    void paste(const std::string& utf8);

signals:
    void nodeAdded(uint node);

private slots:
    void onStreamAdded(uint node);
    void onClosedSignal();
    void onSelectionTransfer(const QString& mime, uint serial);

private:
    GnomeRemoteDesktop() = default;
    ~GnomeRemoteDesktop() override = default;
    void notify(const char* method, const QList<QVariant>& arguments);
    void stopSession();
    QCoro::Task<void> writeSelection(uint serial, QByteArray text);

    QString session_;
    QString stream_;
    std::uint32_t node_ = 0;
    ScreenSize size_;
    bool closed_ = false;
    QByteArray selection_;
    std::function<void()> closedHandler_;
};

}  // namespace lumora::platform
