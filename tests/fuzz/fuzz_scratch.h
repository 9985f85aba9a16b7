#pragma once
// A folder of the fuzzer process's own for the targets that read real files: made once,
// removed at exit. In memory where the system offers it, as these write for every input.

#include <filesystem>
#include <string>

#include <unistd.h>

namespace lumora::fuzz {

class ScratchFolder {
public:
    ScratchFolder() {
        const std::filesystem::path shm = "/dev/shm";
        const auto base =
            std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
        std::string pattern = base / "lumora-fuzz.XXXXXX";
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path();
}

}  // namespace lumora::fuzz
