#include "platform/input_sink_linux.h"

#include "platform/desktop_kind.h"

namespace lumora::platform {
namespace {

class NoDesktopSink final : public InputSink {
public:
    std::size_t send(const std::vector<InputRecord>&) override { return 0; }
};

}  // namespace

std::unique_ptr<InputSink> InputSink::create() {
    std::unique_ptr<InputSink> sink;
    switch (currentDesktopKind()) {
        case DesktopKind::wayland:
            sink = makeWaylandInputSink();
            break;
        case DesktopKind::x11:
            sink = makeX11InputSink();
            break;
        case DesktopKind::none:
            break;
    }
    return sink ? std::move(sink) : std::make_unique<NoDesktopSink>();
}

}  // namespace lumora::platform
