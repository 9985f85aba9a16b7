#pragma once
// Carries out the specialist's commands on this device: one decoded command in, synthetic
// input or a system action done, and the reply (a "result" message) if any. Lives for
// the whole process (it remembers a left button a session left pressed); main thread.

#include <optional>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "app/device/synthetic_input.h"
#include "app/device/system_commands.h"
#include "app/protocol/control.h"
#include "app/protocol/control_command.h"
#include "app/texts/system_command_texts.h"

namespace lumora::device {

class ControlExecutor {
public:
    // input and system are borrowed and must outlive the executor; os ("windows",
    // "linux") names the system in the replies.
    ControlExecutor(SyntheticInput& input, SystemCommands& system, std::string_view os);

    // Never throws: a failing or malformed command becomes a failed "result" of its own
    // kind. The session's own kinds (recording, reboot, screenPlaying) and unknown kinds
    // get no reply.
    QCoro::Task<std::optional<protocol::ControlMessage>> handle(protocol::ControlCommand command);
    // Restarts the machine; nothing when the restart was started, else a failed
    // "result" of "reboot".
    QCoro::Task<std::optional<protocol::ControlMessage>> reboot();
    // Releases the left button if a remote "down" left it pressed (end of a session).
    void releasePointer();

    bool leftButtonHeld() const { return leftHeld_; }

private:
    QCoro::Task<std::optional<protocol::ControlMessage>> _run(
        const protocol::ControlCommand& command);
    void _pointer(const protocol::PointerCommand& command);
    QCoro::Task<protocol::ControlMessage> _action(const std::string& name);

    SyntheticInput& input_;
    SystemCommands& system_;
    const texts::SystemCommandTexts& texts_;
    bool leftHeld_ = false;
};

}  // namespace lumora::device
