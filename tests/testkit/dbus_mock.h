#pragma once
// A private D-Bus bus for tests, with python3-dbusmock services on it: logind from its
// template and stand-ins made of plain mock objects. Each service logs the calls it gets,
// which the test reads back without their time stamps. Standing in for both the system
// and the session bus: the code under test gets this bus's address for either.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>
#include <string>
#include <vector>

namespace lumora::testkit {

class DbusMock {
public:
    // Starts the bus; empty address() when dbus-daemon or Debian's Python is missing.
    DbusMock();
    ~DbusMock();
    DbusMock(const DbusMock&) = delete;
    DbusMock& operator=(const DbusMock&) = delete;

    const QString& address() const { return address_; }

    // Starts a mock service and waits until it owns its name; false when it did not. name
    // is a template ("logind") when path and interface are empty.
    bool start(const QString& name, const QString& path = {}, const QString& interface = {});
    // Ends the service that owns name.
    void stop(const QString& name);
    // Calls a method of the mock interface (AddMethod, AddSession, ...) on an object of the
    // service; false on an error reply.
    bool mock(const QString& name, const QString& path, const QString& method,
              const QVariantList& args);
    // The method calls the service logged since clearCalls, oldest first, as "Method args"
    // lines; property reads and writes and signals are left out.
    std::vector<std::string> calls(const QString& name) const;
    void clearCalls(const QString& name);

private:
    struct Service {
        QString name;
        std::unique_ptr<QProcess> process;
        QString log;
    };
    const Service* find(const QString& name) const;

    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    std::vector<Service> services_;
};

}  // namespace lumora::testkit
