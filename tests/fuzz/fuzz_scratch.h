#pragma once
// A folder of the fuzzer process's own for the targets that read real files: made once,
// removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace lumora::fuzz {

inline const std::string& scratchFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumora-fuzz.XXXXXX");
        const std::string made = ::mkdtemp(pattern.data());
        std::atexit([] { std::filesystem::remove_all(scratchFolder()); });
        return made;
    }();
    return folder;
}

}  // namespace lumora::fuzz
