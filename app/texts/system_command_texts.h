#pragma once
// Russian texts of the device's system commands that name its operating system: what the
// device answers after opening its programs or for an action it does not know, and what
// the console asks before signing the device's user out. Windows names Windows things;
// Linux names the same things as a Linux desktop calls them.

#include <string>
#include <string_view>

namespace lumora::texts {

struct SystemCommandTexts {
    std::string_view settingsOpened;  // the settings program opened
    std::string_view monitorOpened;   // Task Manager / the system monitor opened
    std::string_view unavailable;     // an action this system does not have
    std::string_view userOfSystem;    // "Пользователь Windows" in the sign-out question
    std::string_view signInAgain;     // where somebody signs in again
};

// The texts for os "linux"; Windows' for any other value, as a device that does not name
// its system is a Windows one.
const SystemCommandTexts& systemCommandTexts(std::string_view os);

// The sign-out confirmation's text for a device of that system.
std::string signOutQuestion(std::string_view os, std::string_view deviceName);

}  // namespace lumora::texts
