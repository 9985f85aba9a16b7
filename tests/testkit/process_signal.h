#pragma once
// Sends a POSIX signal to a program a test started. A program that is no longer running
// has processId() 0, and kill(0, ...) would signal the test's own process group (ctest
// and the scripts above it): that is a test failure instead.

#include <QProcess>

namespace lumora::testkit {

// False, with a test failure, when process is not running; nothing is sent then.
bool signalProcess(const QProcess& process, int signal);

}  // namespace lumora::testkit
