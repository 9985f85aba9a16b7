#pragma once
// Where the running copy for a data folder listens for later starts: a name only this
// user can reach, distinct for each data folder (two homes are two copies).

#include <QString>

namespace lumora::host {

// The QLocalServer name for dataDir (an existing folder).
QString instanceSocketName(const QString& dataDir);
// The folder the socket goes in; empty where local servers have a namespace of their own.
QString instanceSocketFolder(const QString& dataDir);

}  // namespace lumora::host
