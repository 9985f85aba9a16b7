#pragma once
// The Windows setup program's command line, kept portable so it is tested everywhere:
// the silent-install arguments and the quoting CommandLineToArgvW reads back.

#include <string>
#include <vector>

namespace lumora::platform {

// "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-" and "/LOG=" + the file's folder
// + "\lm-update.log"; file uses backslashes.
std::vector<std::wstring> setupArguments(const std::wstring& file);
// file and arguments, each quoted where it needs it, separated by spaces.
std::wstring commandLine(const std::wstring& file, const std::vector<std::wstring>& arguments);

}  // namespace lumora::platform
