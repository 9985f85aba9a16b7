#include <cstring>

#include "host/video_probe.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe-video") == 0) {
        return lumora::host::runVideoProbe(argc, argv);
    }
    return 0;
}
