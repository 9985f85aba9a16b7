#pragma once
// Texts of a support session's tab that change with time.

#include <chrono>
#include <string>

namespace lumora::texts {

// "Ждём разрешения пользователя устройства · 0:42": minutes without a leading zero, as the
// prompt never asks for more than a few; negatives as zero.
std::string approvalWaitText(std::chrono::nanoseconds left);

}  // namespace lumora::texts
