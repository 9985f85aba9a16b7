#pragma once
// Whether this machine has a hardware HEVC encoder, the only kind for which H.265 is worth
// a candidate's time in the probe.

namespace lumora::host {

// Needs the ProbeSystem up (Media Foundation on Windows).
bool hasHardwareHevcEncoder();

}  // namespace lumora::host
