#include "app/update/install_call.h"

namespace lumora::update {

void InstallCall::await_suspend(std::coroutine_handle<> handle) {
    installer_.install(file_, confirm_, [state = state_, handle](platform::InstallResult result) {
        if (state->result) {
            return;
        }
        state->result = std::move(result);
        // The answer may come before install returns; resuming waits for the event loop.
        QMetaObject::invokeMethod(
            &state->context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    });
}

}  // namespace lumora::update
