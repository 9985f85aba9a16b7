#pragma once
// Russian texts about starting Lumora when the user logs in: the setting, the device
// panel's reminder, and why a restart with the session resumed was refused.

#include <string_view>

namespace lumora::texts {

inline constexpr std::string_view kStartAtLogin = "Запускать Lumora при входе";
inline constexpr std::string_view kStartAtLoginNote =
    "Устройство будет доступно для подключения сразу после входа в систему.";
inline constexpr std::string_view kStartAtLoginNotChanged =
    "Не удалось изменить запуск при входе. Повторите попытку.";
inline constexpr std::string_view kNotStartedAtLogin =
    "Lumora не запускается при входе в систему: после перезагрузки к этому устройству не "
    "подключиться, пока Lumora не открыт. Включить запуск можно в настройках.";
// Follows "Перезагрузка не запущена: ".
inline constexpr std::string_view kResumeStartNotWritten =
    "не удалось включить запуск Lumora после перезагрузки";

}  // namespace lumora::texts
