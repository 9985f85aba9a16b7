/*
 * Turns two flags of the announced session into a list of independent checks, empty for a
 * signed-in session outside the portal; the checks keep no reference to the message.
 */
#include "app/device/control_filter.h"

namespace lumora::device {

std::vector<ControlFilter> sessionFilters(const protocol::SessionIncoming& message) {
    std::vector<ControlFilter> filters;
    if (message.tarvoSession) {
        filters.push_back([](const protocol::ControlCommand& command) -> std::optional<FilterStop> {
            if (protocol::isInput(command)) {
                return std::nullopt;
            }
            // Stops the command without a reply, whereas an empty optional lets it pass.
            return FilterStop{};
        });
    }
    if (!message.signedIn) {
        filters.push_back([](const protocol::ControlCommand& command) -> std::optional<FilterStop> {
            if (protocol::commandKind(command) != "install") {
                return std::nullopt;
            }
            return FilterStop{protocol::Control::result(
                "install", false, "Установка приложений доступна только после входа через Tarvo")};
        });
    }
    return filters;
}

}  // namespace lumora::device
