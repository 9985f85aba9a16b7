#pragma once
// A recording that was written to disk: its full path, shown to the user and revealed.

#include <string>

namespace lumora::support {

struct SavedRecording {
    std::string path;
    friend bool operator==(const SavedRecording&, const SavedRecording&) = default;
};

}  // namespace lumora::support
