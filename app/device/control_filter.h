#pragma once
// The rules a session's commands pass before anything carries them out: a portal session
// honours only input, and only a signed-in specialist may install.

#include <functional>
#include <optional>
#include <vector>

#include "app/protocol/control.h"
#include "app/protocol/control_command.h"
#include "app/protocol/device_messages.h"

namespace lumora::device {

// A command a filter stops goes no further; reply, if any, goes back to the console.
struct FilterStop {
    std::optional<protocol::ControlMessage> reply;
};
using ControlFilter = std::function<std::optional<FilterStop>(const protocol::ControlCommand&)>;

// The filters for the session message announced, in the order they apply.
std::vector<ControlFilter> sessionFilters(const protocol::SessionIncoming& message);

}  // namespace lumora::device
