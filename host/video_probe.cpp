#include "host/video_probe.h"

namespace lumora::host {

// No codec is measured yet: the answer is "none passed", which the device reads as no
// preference of its own and falls back on the default codec.
int runVideoProbe(int /*argc*/, char** /*argv*/) {
    return 1;
}

}  // namespace lumora::host
