/*
 * Finds the line of a process's status file that starts with the wanted field and returns its
 * number.
 */
#include "tests/testkit/process_memory.h"

#include <QFile>
#include <QString>

namespace lumora::testkit {
namespace {

long statusKiB(qint64 pid, const QByteArray& field) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) {
            // "VmRSS:   1234 kB" is trimmed to "1234 kB" and gives 1234.
            return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

}  // namespace

long residentKiB(qint64 pid) {
    return statusKiB(pid, "VmRSS:");
}

long peakResidentKiB(qint64 pid) {
    return statusKiB(pid, "VmHWM:");
}

}  // namespace lumora::testkit
