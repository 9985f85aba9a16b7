#pragma once
// One running copy per user: a lock file in the user's own application folder decides,
// and a local socket named after that folder (see instance_socket.h) lets a later start
// ask the running copy to raise its window. Two users (two homes) never meet; the probe child never
// asks.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

namespace lumora::host {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // dataDir: this user's application folder (it exists).
    explicit SingleInstance(const QString& dataDir);
    ~SingleInstance() override;

    // True when no other copy of this user runs; this copy then holds the lock until it
    // ends and hears later starts.
    bool claim();
    // A later start: asks the running copy to raise its window, waiting a few seconds
    // for it to listen. True when it was told.
    bool askRunningCopyToRaise();

signals:
    // A later start wants the window in front.
    void raiseRequested();

private:
    QString serverName_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace lumora::host
