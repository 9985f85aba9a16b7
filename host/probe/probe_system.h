#pragma once
// What the probe needs of the system before the engine starts and gives back after it has
// ended: on Windows Winsock 2.2, COM in a multithreaded apartment and Media Foundation.

namespace lumora::host {

class ProbeSystem {
public:
    // Starts each part in turn and stops at the first that fails.
    ProbeSystem();
    // Shuts down what was started, in reverse order; after the engine is gone.
    // NOLINTNEXTLINE(performance-trivially-destructible): trivial on Linux alone.
    ~ProbeSystem();
    ProbeSystem(const ProbeSystem&) = delete;
    ProbeSystem& operator=(const ProbeSystem&) = delete;

    // false: the probe cannot run and ends with exit code 1.
    bool ready() const { return started_ == kParts; }

private:
    static constexpr int kParts = 3;
    int started_ = 0;  // how many parts are up, in start-up order
};

}  // namespace lumora::host
