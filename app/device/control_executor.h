#pragma once
// Carries out the specialist's commands on this device: one decoded control message in,
// synthetic input or a system action done, and the reply (a "result" message) if any.
// Lives for the whole process; runs on the main thread.

#include <optional>

#include <qcoro/qcorotask.h>

#include "app/device/windows_input.h"
#include "app/protocol/control.h"

namespace lumora::device {

class ControlExecutor {
public:
    // input is borrowed and must outlive the executor.
    explicit ControlExecutor(WindowsInput& input);

    // Never throws: a failing command becomes a failed "result" of its own kind.
    QCoro::Task<std::optional<protocol::ControlMessage>> handle(protocol::ControlMessage message);
    // Restarts the machine; nothing when the restart was started, else a failed
    // "result" of "reboot".
    QCoro::Task<std::optional<protocol::ControlMessage>> reboot();
    // Releases the left button if a remote "down" left it pressed (end of a session).
    void releasePointer();

    bool leftButtonHeld() const { return leftHeld_; }

private:
    QCoro::Task<std::optional<protocol::ControlMessage>> _run(const protocol::ControlMessage& m,
                                                              const std::string& kind);
    QCoro::Task<protocol::ControlMessage> _action(const std::string& name);

    WindowsInput& input_;
    bool leftHeld_ = false;
};

}  // namespace lumora::device
