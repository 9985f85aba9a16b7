#pragma once
// Keeps each receive jitter buffer's latency where ReceiveLatency wants it: measures the time
// between frames as packets arrive and, twice a second, reads the buffer's loss and
// retransmission figures and sets its latency.
// Threads: watch() is called on the streaming thread that made the buffer, the figures are
// read on the system clock's thread; stop() on the main thread, before the pipeline goes.

#include <memory>

#include <gst/gst.h>

namespace lumora::rtc::gst {

class JitterBufferTuner {
public:
    explicit JitterBufferTuner(unsigned cleanMs);
    ~JitterBufferTuner();
    JitterBufferTuner(const JitterBufferTuner&) = delete;
    JitterBufferTuner& operator=(const JitterBufferTuner&) = delete;

    void watch(GstElement* jitterBuffer);
    // The latency a clean link gets, for buffers watched from now on too.
    void setCleanLatency(unsigned ms);
    // The longest latency a watched buffer has now.
    unsigned longestLatency() const;
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
    GstClockID tick_ = nullptr;
};

}  // namespace lumora::rtc::gst
