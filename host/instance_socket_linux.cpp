// This user's runtime folder ($XDG_RUNTIME_DIR, private by the session's own rules), else
// the data folder: never the shared /tmp, where another user could take the name first.
#include <QFileInfo>

#include "host/instance_socket.h"

namespace lumora::host {

QString instanceSocketFolder(const QString& dataDir) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : dataDir;
}

}  // namespace lumora::host
