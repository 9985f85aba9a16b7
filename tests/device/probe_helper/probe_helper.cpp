// Stands in for the program's probe mode: chatters on both output streams, then exits
// with $LUMORA_PROBE_EXIT (default 1) after $LUMORA_PROBE_DELAY_MS (default 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main() {
    const char* code = std::getenv("LUMORA_PROBE_EXIT");
    const char* delay = std::getenv("LUMORA_PROBE_DELAY_MS");
    // More than a pipe buffer holds: a runner that does not drain would hang here.
    const std::string line(1023, 'x');
    for (int i = 0; i < 256; ++i) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay ? std::atoi(delay) : 0));
    return code ? std::atoi(code) : 1;
}
