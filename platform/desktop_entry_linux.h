#pragma once
// The command line of a program as its desktop entry (.desktop file) gives it, found the
// way the desktop finds it: in the applications folders of XDG_DATA_HOME and XDG_DATA_DIRS.

#include <optional>
#include <string>
#include <vector>

namespace lumora::platform {

// The program and its arguments from the entry's Exec line, with the field codes (%f, %U,
// ...) a launcher fills in from files left out. Nothing when no such entry is installed,
// it is hidden, or it has no Exec line.
std::optional<std::vector<std::string>> desktopEntryCommand(const std::string& fileName);

}  // namespace lumora::platform
