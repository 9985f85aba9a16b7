#pragma once
// What the session recorder needs from whatever encodes the recording.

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
};

}  // namespace lumora::support
