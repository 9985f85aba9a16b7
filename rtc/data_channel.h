#pragma once
// A peer connection's data channel carrying text messages.
// Callbacks run on the main thread; set them right after creation or arrival.

#include <functional>
#include <string>

#include "rtc/types.h"

namespace lumora::rtc {

class DataChannel {
public:
    virtual ~DataChannel() = default;
    virtual std::string label() const = 0;
    virtual DataChannelState state() const = 0;
    // Queues text for the peer; false when the channel is not open.
    virtual bool send(const std::string& text) = 0;
    virtual void close() = 0;

    virtual void onStateChange(std::function<void(DataChannelState)> fn) = 0;
    // Text frames only; binary frames from the peer are dropped.
    virtual void onMessage(std::function<void(const std::string& text)> fn) = 0;
};

}  // namespace lumora::rtc
