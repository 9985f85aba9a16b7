#pragma once
// The resident memory of another process, read from /proc, for harnesses that measure
// a server running as a child.

#include <QtGlobal>

namespace lumora::bench {

// VmRSS of pid in KiB; -1 when the process is gone or /proc cannot tell.
long residentKiB(qint64 pid);

}  // namespace lumora::bench
