#pragma once
// Russian texts for a device whose desktop does not hand its screen over.

namespace lumora::texts {

// The device's outcome: the desktop has no way to show its screen to Lumora, or refused.
inline constexpr const char* kScreenUnavailable =
    "Этот рабочий стол не разрешает Lumora показывать экран";
// The device's outcome: the desktop itself stopped the sharing during the session.
inline constexpr const char* kScreenStoppedByDesktop = "Показ экрана остановлен рабочим столом";

}  // namespace lumora::texts
