#pragma once
// Texts of a session that depend on its state: the console tab's wait for the device's
// user, and the device's own session bar.

#include <chrono>
#include <string>

namespace lumora::texts {

// "Ждём разрешения пользователя устройства · 0:42": minutes without a leading zero, as the
// prompt never asks for more than a few; negatives as zero.
std::string approvalWaitText(std::chrono::nanoseconds left);

// The session bar's line of what the specialist may do: "Экран показывается", and with
// control " · Управление разрешено".
std::string sessionRightsText(bool control);

}  // namespace lumora::texts
