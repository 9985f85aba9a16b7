#pragma once
// Shows a remote video track: decoded frames as images on the main thread.

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>
#include <QImage>
#include <QSize>

#include "rtc/media_stream.h"

namespace lumora::rtc {

class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;
    virtual QCoro::Task<void> initialize() = 0;
    // The stream whose first video track is shown; null clears it.
    virtual void setSource(std::shared_ptr<MediaStream> stream) = 0;
    virtual bool hasSource() const = 0;
    // Size of the last decoded frame; empty before the first one.
    virtual QSize videoSize() const = 0;
    // A copy of the last decoded frame (RGB32 or ARGB32); null before the first one.
    virtual QImage latestFrame() const = 0;
    // Releases the decoder; the renderer shows nothing afterwards.
    virtual void release() = 0;

    virtual void onFirstFrame(std::function<void()> fn) = 0;
    virtual void onResize(std::function<void(QSize)> fn) = 0;
    // Every decoded frame (for a view that repaints).
    virtual void onFrame(std::function<void()> fn) = 0;
};

}  // namespace lumora::rtc
