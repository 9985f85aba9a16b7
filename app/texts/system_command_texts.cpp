/*
 * Picks the wording for a device's system commands by its operating system and builds the sign-out
 * question from the same set of phrases.
 */
#include "app/texts/system_command_texts.h"

namespace lumora::texts {
namespace {

constexpr SystemCommandTexts kWindows{
    .settingsOpened = "Открыты параметры Windows",
    .monitorOpened = "Открыт диспетчер задач",
    .unavailable = "Действие недоступно на Windows",
    .userOfSystem = "Пользователь Windows",
    .signInAgain = "войдёт в Windows",
};

constexpr SystemCommandTexts kLinux{
    .settingsOpened = "Открыты параметры системы",
    .monitorOpened = "Открыт системный монитор",
    .unavailable = "Действие недоступно на Linux",
    .userOfSystem = "Пользователь Linux",
    .signInAgain = "войдёт в систему",
};

}  // namespace

// The match is exact, so "Linux" or an empty value gets the Windows set. The reference is to a
// constant that lives as long as the program.
const SystemCommandTexts& systemCommandTexts(std::string_view os) {
    return os == "linux" ? kLinux : kWindows;
}

std::string signOutQuestion(std::string_view os, std::string_view deviceName) {
    const SystemCommandTexts& t = systemCommandTexts(os);
    std::string out(t.userOfSystem);
    out += " на «";
    out += deviceName;
    out +=
        "» выйдет из системы, его программы закроются, сеанс прервётся. Подключиться снова "
        "можно, когда кто-то ";
    // Finishes the clause "когда кто-то ", so each system's phrase must fit after it: "войдёт в
    // систему" for Linux.
    out += t.signInAgain;
    out += ".";
    return out;
}

}  // namespace lumora::texts
