#pragma once
// One recording file being written: H.264 in MP4, fed with RGBA frames. GStreamer on
// Linux, Media Foundation's sink writer on Windows. Standard C++ only, so the Windows
// file sees no Qt.
//
// The file is created exclusively (an existing file is never touched) and written so
// that a file cut short by a crash still plays. A writer that fails, or that gets no
// frame, removes the file it created and nothing else.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumora::host {

struct RecordingFormat {
    std::string path;  // UTF-8; the parent folder exists
    int width = 0;     // even, 2..1920
    int height = 0;
    int fps = 0;      // 1..240
    int bitrate = 0;  // bits per second
};

struct RecordingFrame {
    std::vector<std::uint8_t> rgba;  // rows top-down, width * height * 4 bytes
    int width = 0;
    int height = 0;
    std::int64_t ms = 0;  // capture time
};

class RecordingWriter {
public:
    // Called once, on any thread (or inside the call that was given it): an empty text
    // for success, else what failed.
    using Done = std::function<void(std::string error)>;

    // Starts setting up the encoder without waiting for it; onReady says when frames can
    // be pushed (or why not: the file, if it was made, is then removed).
    static std::unique_ptr<RecordingWriter> start(const RecordingFormat& format, Done onReady);

    // Gives up at once unless finished: stops the encoder and removes the file.
    virtual ~RecordingWriter() = default;

    // Queues a frame, or drops it: when 4 frames wait already, when its time is not
    // later than the last queued frame's, after finish() or once failed. Main thread.
    virtual bool push(RecordingFrame frame) = 0;
    // What failed while recording (a write error, a full disk); empty while all is well.
    // Any thread.
    virtual std::string failure() const = 0;
    // Encodes what is queued, finalises the file and then calls onFinished: empty for a
    // kept file, else the error (the file is removed; "no frames were recorded" when no
    // frame came). Called once, on the main thread.
    virtual void finish(Done onFinished) = 0;
};

}  // namespace lumora::host
