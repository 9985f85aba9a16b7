#pragma once
// Which file of the download folder a /download/ request names, if any.

#include <optional>
#include <string>
#include <string_view>

namespace lumora::broker::net {

struct DownloadFile {
    std::string path;  // canonical
    std::string name;  // as asked for, decoded
};

// encodedName: the request path after "/download/", query cut off, still percent-encoded.
// The name must stay inside the folder: no separators, no dot files, no parent steps, and
// no symbolic link that points out of it.
std::optional<DownloadFile> downloadFile(const std::string& folder, std::string_view encodedName);

}  // namespace lumora::broker::net
