#pragma once
// The program started with the single argument "--probe-video": measures which video
// codec this machine encodes best and says so by the exit code alone (64 H.264, 65
// H.265, 8 VP8, 9 VP9, 10 AV1, 1 none). Opens no window.

namespace lumora::host {

int runVideoProbe(int argc, char** argv);

}  // namespace lumora::host
