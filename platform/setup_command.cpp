/*
 * Joins a program path and its arguments into one Windows command line, quoting each on its own so
 * that spaces and quotes inside them survive the split.
 */
#include "platform/setup_command.h"

namespace lumora::platform {
namespace {

std::wstring quoted(const std::wstring& arg) {
    // An empty argument is quoted too, since it would otherwise vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes count only before a quote: doubled there, and the quote escaped.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out.push_back(c);
    }
    out.append(slashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

std::vector<std::wstring> setupArguments(const std::wstring& file) {
    const std::wstring folder = file.substr(0, file.find_last_of(L'\\'));
    return {L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART", L"/SP-",
            L"/LOG=" + folder + L"\\lm-update.log"};
}

std::wstring commandLine(const std::wstring& file, const std::vector<std::wstring>& arguments) {
    std::wstring line = quoted(file);
    for (const std::wstring& arg : arguments) {
        line += L" " + quoted(arg);
    }
    return line;
}

}  // namespace lumora::platform
