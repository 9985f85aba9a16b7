#pragma once
// Whether this machine has a hardware HEVC encoder, the only kind for which H.265 is worth
// a candidate's time in the probe.

#include <functional>
#include <string>

namespace lumora::host {

// What the system says. Needs the ProbeSystem up (Media Foundation on Windows).
bool hasHardwareHevcEncoder();

// Whether the probe gives H.265 a turn: only when the engine's own H.265 encoder (its
// gst-launch fragment, empty without one) is a Media Foundation one, since a hardware-only
// candidate wins only when Media Foundation did the work, and the system has the hardware
// for it. The system is asked only then.
bool hevcWorthProbing(const std::string& h265Encoder,
                      const std::function<bool()>& systemHasHardware);

// hevcWorthProbing for this engine's codec table and this system.
bool probeHardwareHevc();

}  // namespace lumora::host
