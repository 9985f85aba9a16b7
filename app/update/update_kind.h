#pragma once
// One kind of installer a release describes. Its name prefixes the payload's fields and
// is the downloaded file's extension, so one description can carry several kinds.

#include <optional>
#include <string>
#include <string_view>

namespace lumora::update {

struct UpdateKind {
    std::string name;          // "exe"
    std::string downloadName;  // the file under the download base, the same for every version

    // The Windows setup program, "Lumora-Setup.exe".
    static UpdateKind exe();
    // The Debian package, "Lumora.deb".
    static UpdateKind deb();
    // One of the two by name; nothing for any other.
    static std::optional<UpdateKind> named(std::string_view name);
};

}  // namespace lumora::update
