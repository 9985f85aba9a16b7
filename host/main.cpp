// The Lumora executable: the codec probe when started with exactly "--probe-video" (by
// the device, while the program itself runs), else the program.
#include <cstring>

#include "host/program.h"
#include "host/video_probe.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe-video") == 0) {
        return lumora::host::runVideoProbe(argc, argv);
    }
    return lumora::host::runProgram(argc, argv);
}
