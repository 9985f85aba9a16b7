// The Windows animation preference ("Show animations in Windows"): client-area animations
// off asks for none. Asked each time; Windows announces changes only to top-level
// windows, and the banner asks again whenever it re-checks.
#include <windows.h>

#include "platform/reduced_motion.h"

namespace lumora::platform {
namespace {

class WinReducedMotion final : public ReducedMotion {
public:
    bool reduce() const override {
        BOOL animations = TRUE;
        if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0)) {
            return false;
        }
        return animations == FALSE;
    }
    void onChange(std::function<void()>) override {}
};

}  // namespace

std::unique_ptr<ReducedMotion> ReducedMotion::create() {
    return std::make_unique<WinReducedMotion>();
}

}  // namespace lumora::platform
