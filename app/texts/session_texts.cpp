#include "app/texts/session_texts.h"

#include <algorithm>
#include <cstdio>

namespace lumora::texts {

std::string approvalWaitText(std::chrono::nanoseconds left) {
    // Rounded up, so the last second shows 0:01 rather than 0:00 while still waiting.
    const long long total =
        std::max<long long>(0, std::chrono::ceil<std::chrono::seconds>(left).count());
    char clock[32];
    std::snprintf(clock, sizeof clock, "%lld:%02lld", total / 60, total % 60);
    return std::string("Ждём разрешения пользователя устройства · ") + clock;
}

std::string sessionRightsText(bool control) {
    return control ? "Экран показывается · Управление разрешено" : "Экран показывается";
}

}  // namespace lumora::texts
