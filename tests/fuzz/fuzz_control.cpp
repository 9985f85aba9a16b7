// Feeds arbitrary bytes through every reader of control frames, device and console side.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/protocol/control.h"
#include "app/protocol/control_reader.h"
#include "app/protocol/key_names.h"

using namespace lumora::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    (void)supportFrameEffect(frame);
    const auto message = parseControlFrame(frame);
    if (!message) {
        return 0;
    }
    (void)supportMessageEffect(*message);
    (void)recordingOn(*message);
    (void)portalSessionHonours(controlKind(*message));
    // The device's field readers may throw their own error type, and only that.
    try {
        (void)commandNumber(*message, "x");
        (void)commandNumber(*message, "dy");
        (void)windowsVirtualKey(commandText(*message, "key"));
        for (const auto& mod : commandModifiers(*message)) {
            (void)windowsModifierKey(mod);
        }
        (void)Control::frame(
            Control::result(controlKind(*message), false, commandText(*message, "text")));
    } catch (const ControlFieldError&) {
    }
    return 0;
}
