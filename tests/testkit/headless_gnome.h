#pragma once
// A headless GNOME Wayland desktop for tests: Mutter with a virtual monitor, PipeWire and
// WirePlumber in a private D-Bus session and runtime folder. Started once per test program
// (a few seconds); this process then uses that bus, runtime folder and Wayland display as
// a device in a Wayland session does. Also starts Wayland clients on it.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace lumora::testkit {

class HeadlessGnome {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;

    // The desktop of this test program, started on first use; null, with a test failure
    // that says why, when it does not come up.
    static HeadlessGnome* instance();
    ~HeadlessGnome();
    HeadlessGnome(const HeadlessGnome&) = delete;
    HeadlessGnome& operator=(const HeadlessGnome&) = delete;

    // A program run as a client of the desktop (its environment names the display and
    // the bus); ended with the desktop at the latest.
    QProcess* startClient(const QString& program, const QStringList& arguments);
    // Ends the compositor, as a desktop that crashes; its clients go with it. Last.
    void stopCompositor();
    // The compositor's log so far, for failure messages.
    QString compositorLog() const;

private:
    HeadlessGnome() = default;
    bool start(QString& why);
    QProcess* launch(const QString& program, const QStringList& arguments,
                     QProcess::ProcessChannelMode channels = QProcess::MergedChannels);

    QTemporaryDir scratch_;
    QProcessEnvironment environment_;
    std::vector<std::unique_ptr<QProcess>> processes_;  // in start order
    QProcess* compositor_ = nullptr;
};

}  // namespace lumora::testkit
