#pragma once
// The resident memory of a process, read from /proc: a test's own, or a server's that a
// harness runs as a child to measure it alone.

#include <QtGlobal>

namespace lumora::testkit {

// VmRSS of pid in KiB; -1 when the process is gone or /proc cannot tell.
long residentKiB(qint64 pid);
// VmHWM of pid in KiB, the most it was ever resident; -1 as above.
long peakResidentKiB(qint64 pid);

}  // namespace lumora::testkit
