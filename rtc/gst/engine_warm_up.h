#pragma once
// Loads, on a thread of its own, what this engine's peer connections and codecs need the
// first time (plug-ins, the DTLS certificate), so a caller in a hurry does not pay for it
// inside its own measurements.

#include <future>
#include <thread>

namespace lumora::rtc::gst {

class EngineWarmUp {
public:
    EngineWarmUp();
    ~EngineWarmUp() { finish(); }
    EngineWarmUp(const EngineWarmUp&) = delete;
    EngineWarmUp& operator=(const EngineWarmUp&) = delete;
    // Waits until the DTLS certificate exists (the slowest part: an RSA key).
    void waitForCertificate() { certificate_.wait(); }
    // Waits until everything is loaded; later calls return at once.
    void finish();

private:
    std::promise<void> certificateMade_;
    std::future<void> certificate_ = certificateMade_.get_future();
    std::thread certificateThread_;
    std::thread pluginThread_;
};

}  // namespace lumora::rtc::gst
