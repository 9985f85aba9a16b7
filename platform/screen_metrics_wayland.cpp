// On Wayland the device's size is the stream's: pointer positions are mapped onto it.
#include "platform/gnome_remote_desktop.h"
#include "platform/screen_metrics_linux.h"

namespace lumora::platform {
namespace {

class WaylandScreenMetrics final : public ScreenMetrics {
public:
    ScreenSize primarySize() override {
        const auto session = GnomeRemoteDesktop::active();
        return session ? session->size() : ScreenSize{};
    }
};

}  // namespace

std::unique_ptr<ScreenMetrics> makeWaylandScreenMetrics() {
    return std::make_unique<WaylandScreenMetrics>();
}

}  // namespace lumora::platform
