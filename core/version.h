#pragma once
// This program's version, from the build's project version: the about text shows it and
// the update service compares releases with its build number.

#include <string>

namespace lumora::core {

// "1.0.1004"
std::string versionLabel();
// 1004
int buildNumber();

}  // namespace lumora::core
