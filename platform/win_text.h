/*
 * Converts whole strings in two passes: the first call, given no output buffer, returns the length
 * needed, and the second fills a string of that size. A failed measurement gives an empty string.
 */
#pragma once
// UTF-8 <-> UTF-16 and code-page text for the Win32 layers. Win32 and standard C++ only.

#include <windows.h>

#include <string>

namespace lumora::platform::win {

inline std::wstring widen(const std::string& text, UINT codePage = CP_UTF8) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text returns early.
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    // The explicit length leaves out any terminator: the two UTF-8 bytes of "é" give n = 1.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
    }
    return wide;
}

inline std::string narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    }
    return text;
}

}  // namespace lumora::platform::win
