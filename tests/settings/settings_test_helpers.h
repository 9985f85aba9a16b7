#pragma once
// Small checks shared by the settings tests.

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace lumora::testkit {

// The whole file as bytes; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lowercase canonical text of a version-4 UUID.
inline bool isUuidV4(const std::string& text) {
    static const std::regex uuid(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, uuid);
}

}  // namespace lumora::testkit
