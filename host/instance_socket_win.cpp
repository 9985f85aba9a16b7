// Needs Qt: built on Windows only.
// A named pipe: the pipe namespace is the logon session's, and the server admits only
// this user (QLocalServer::UserAccessOption).
#include "host/instance_socket.h"

namespace lumora::host {

QString instanceSocketFolder(const QString&) {
    return {};
}

}  // namespace lumora::host
