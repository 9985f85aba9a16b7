#pragma once
// Whether the desktop asks applications to keep animations to a minimum. Standard C++
// only, so the Win32 build can include it.

#include <functional>
#include <memory>

namespace lumora::platform {

class ReducedMotion {
public:
    virtual ~ReducedMotion() = default;
    // True when the desktop asks for fewer animations; false when it does not or cannot
    // be asked.
    virtual bool reduce() const = 0;
    // listener runs on the main thread after the desktop announced a change; desktops
    // that announce nothing never call it.
    virtual void onChange(std::function<void()> listener) = 0;

    // Linux: the XDG desktop portal's "reduced-motion" appearance setting, else GNOME's
    // "enable-animations". Windows: the client-area animation system parameter.
    static std::unique_ptr<ReducedMotion> create();
};

}  // namespace lumora::platform
