#pragma once
// The resident memory of a process, read from /proc: a test's own, or a server's that a
// harness runs as a child to measure it alone.

#include <QtGlobal>

namespace lumora::testkit {

// VmRSS of pid in KiB; -1 when the process is gone or /proc cannot tell.
long residentKiB(qint64 pid);

}  // namespace lumora::testkit
