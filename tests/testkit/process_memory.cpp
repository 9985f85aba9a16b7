/*
 * Finds the VmRSS line in the status text: "VmRSS:    1234 kB" gives 1234, and a zombie, which has
 * no such line, gives -1.
 */
#include "tests/testkit/process_memory.h"

#include <QFile>
#include <QString>

namespace lumora::testkit {

long residentKiB(qint64 pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

}  // namespace lumora::testkit
