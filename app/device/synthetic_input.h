#pragma once
// The specialist's pointer, wheel, key and text input as SendInput-style records, built
// here (the same on every platform) and handed to the platform's input sink in one batch
// per operation.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_sink.h"

namespace lumora::device {

class SyntheticInput {
public:
    // sink is borrowed and must outlive this object.
    explicit SyntheticInput(platform::InputSink& sink);

    // Pointer operations at the normalised point (clamped into [0, 1]); each sends its
    // records in one batch and is true when every record was inserted.
    bool tap(double x, double y);
    bool down(double x, double y);
    bool move(double x, double y);
    bool up(double x, double y);
    bool rightClick(double x, double y);
    // One wheel record of whole notches (dy / 100, at least one); dy 0 sends nothing.
    bool scroll(double x, double y, double dy);
    // False without sending anything when the name has no virtual key.
    bool key(std::string_view name, const std::vector<std::string>& mods);
    // UTF-8 text typed as UTF-16 units; CR LF and LF become Enter. Empty text is true.
    bool text(std::string_view text);
    // A bare left-button release, no move.
    void releaseLeftButton();

    // Normalised coordinate to the 0..65535 absolute range, halves away from zero.
    static std::int32_t absolute(double v);

private:
    bool sendAll(const std::vector<platform::InputRecord>& records);
    bool pointer(double x, double y, std::initializer_list<std::uint32_t> events);

    platform::InputSink& sink_;
};

}  // namespace lumora::device
