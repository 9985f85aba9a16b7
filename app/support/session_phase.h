#pragma once
// Where one support session stands.

namespace lumora::support {

enum class SessionPhase { connecting, live, rebooting, ended };

}  // namespace lumora::support
