#pragma once
// What the session recorder needs from whatever encodes the recording.

#include <functional>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/support/saved_recording.h"

namespace lumora::support {

// A backend failure; what() is the English text that goes into the log line.
class RecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RecordingBackend {
public:
    virtual ~RecordingBackend() = default;
    // Starts capturing into a new file of that name (made unique) in the recordings
    // folder. Throws RecordingError.
    virtual QCoro::Task<void> start(std::string fileName) = 0;
    // Finishes the file. Throws RecordingError ("not recording" when nothing was started).
    virtual QCoro::Task<SavedRecording> stop() = 0;
    // Opens the file manager on the file's folder, with the file selected where it can.
    virtual void reveal(const SavedRecording& saved) = 0;

    // handler runs once a running recording has failed (the encoder refused a frame: a
    // full disk, a write error); capturing has stopped and the owner is to call stop(),
    // which then reports the failure.
    void onFailure(std::function<void()> handler) { onFailure_ = std::move(handler); }

protected:
    void reportFailure() {
        if (onFailure_) {
            onFailure_();
        }
    }

private:
    std::function<void()> onFailure_;
};

}  // namespace lumora::support
