#pragma once
// Where the application keeps things: its data folder, the user's Videos folder and the
// temporary folder. Standard library only (the Windows file uses known folders).

#include <string>

namespace lumora::platform {

struct Folders {
    std::string applicationData;  // per user, for this application; created when missing
    std::string videos;           // the user's Videos folder (not created)
    std::string temporary;        // the system's temporary folder

    // The folders of this user on this OS; throws std::runtime_error when the data folder
    // is unknown or cannot be created. Tests build a Folders of their own instead.
    static Folders system();
};

}  // namespace lumora::platform
