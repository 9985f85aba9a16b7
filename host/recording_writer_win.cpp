// Recordings on Windows: a Media Foundation sink writer on a worker thread of its own
// (COM multithreaded apartment), fed from a queue of at most four frames. The file is
// created exclusively through a byte stream and written as fragmented MP4, so what
// reached the disk before a crash still plays. Win32 only.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "host/frame_fit.h"
#include "host/recording_writer.h"
#include "platform/win_text.h"

namespace lumora::host {
namespace {

// Frames waiting in Shared::queue; the one being encoded has left it and does not count.
constexpr std::size_t kQueueLimit = 4;

// The code is printed as eight hex digits: E_FAIL from MFStartup gives "MFStartup failed
// (0x80004005)". A longer text would be cut to fit the buffer.
std::string failedText(const char* label, HRESULT hr) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s failed (0x%08lX)", label, static_cast<unsigned long>(hr));
    return text;
}

// Clears the pointer as well, so it can be called on one that was not set or is released already,
// as the error paths in setUp() and run() need.
template <class T>
void release(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

// The common attributes of the output and the input type.
HRESULT describe(IMFMediaType* type, const RecordingFormat& f) {
    HRESULT hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) {
        hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, f.width, f.height);
    }
    if (SUCCEEDED(hr)) {
        hr = MFSetAttributeRatio(type, MF_MT_FRAME_RATE, f.fps, 1);
    }
    if (SUCCEEDED(hr)) {
        hr = MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    }
    return hr;
}

// Everything the worker and the main thread share; the worker holds it too, so a writer
// given up at close may go while its worker still winds down.
struct Shared {
    explicit Shared(RecordingFormat recording) : format(std::move(recording)) {}

    // Set before the thread starts and constant from then on, so it is read without the lock.
    const RecordingFormat format;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<RecordingFrame> queue;
    bool stopRequested = false;
    // Set together with error, by the worker when a step fails or by the writer's destructor when
    // it gives up. Once set it is not cleared, and push() refuses further frames.
    bool failed = false;
    std::string error;
    std::int64_t lastQueuedMs = 0;
    bool anyQueued = false;
    bool workerDone = false;
    RecordingWriter::Done onFinished;

    // Under the lock: the error, and no more frames.
    void fail(std::string text) {
        std::lock_guard lock(mutex);
        // The first error is kept: an encoder error that follows "recording given up" does not
        // replace it.
        if (!failed) {
            failed = true;
            error = std::move(text);
        }
        queue.clear();
    }
};

// The worker thread's side. COM, Media Foundation and the sink writer are started, used and
// released on this one thread; everything exchanged with the main thread goes through Shared.
class Worker {
public:
    Worker(std::shared_ptr<Shared> shared, RecordingWriter::Done onReady)
        : s_(std::move(shared)), onReady_(std::move(onReady)) {}

    void run() {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Starts as a failure so that MFShutdown() below runs only if MFStartup() was reached and
        // succeeded.
        HRESULT mf = E_FAIL;
        std::string setUpError;
        if (FAILED(com)) {
            setUpError = failedText("CoInitializeEx", com);
        } else if (FAILED(mf = MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
            setUpError = failedText("MFStartup", mf);
        } else {
            setUpError = setUp();
        }
        if (!setUpError.empty()) {
            // Stored before onReady_ is called, so whoever gets the answer already finds the
            // writer failed.
            s_->fail(setUpError);
        }
        onReady_(setUpError);
        if (setUpError.empty()) {
            encode();
        }
        // Both go before the file is deleted, since they hold it open, and before Media Foundation
        // and COM are shut down, since they belong to them.
        release(writer_);
        release(stream_);
        RecordingWriter::Done done;
        std::string error;
        {
            // The result is fixed here. With workerDone set, the destructor no longer marks the
            // recording as given up, so a finished file stays.
            std::lock_guard lock(s_->mutex);
            error = s_->error;
            done = std::move(s_->onFinished);
            s_->workerDone = true;
        }
        // created_ is false when the path was taken already, so a file that was there before is
        // left alone.
        if (!error.empty() && created_) {
            DeleteFileW(platform::win::widen(s_->format.path).c_str());
        }
        if (SUCCEEDED(mf)) {
            MFShutdown();
        }
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
        // Last of all, so the file is complete or gone when the caller hears of it. A set-up error
        // was reported through onReady_ and is not reported twice.
        if (done && setUpError.empty()) {
            done(error);
        }
    }

private:
    // Builds the sink writer in the order it needs: the file, the H.264 output stream, which
    // yields the stream index, the RGB32 input for that index, then BeginWriting(). Returns the
    // first error. stream_ and writer_ are left for run() to release; the local objects are
    // released on each path.
    std::string setUp() {
        const RecordingFormat& f = s_->format;
        IMFAttributes* attributes = nullptr;
        HRESULT hr = MFCreateAttributes(&attributes, 3);
        if (SUCCEEDED(hr)) {
            hr = attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE);
        }
        if (SUCCEEDED(hr)) {
            // By default WriteSample() may block to slow down a fast caller. Here the bounded
            // queue already limits how much waits.
            hr = attributes->SetUINT32(MF_SINK_WRITER_DISABLE_THROTTLING, TRUE);
        }
        if (SUCCEEDED(hr)) {
            // Fragments carry their own index: a file cut short still plays.
            hr = attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_FMPEG4);
        }
        if (FAILED(hr)) {
            release(attributes);
            return failedText("sink writer attributes", hr);
        }
        const std::wstring path = platform::win::widen(f.path);
        // Never an existing file: the byte stream fails when one is there.
        hr = MFCreateFile(MF_ACCESSMODE_WRITE, MF_OPENMODE_FAIL_IF_EXIST, MF_FILEFLAGS_NONE,
                          path.c_str(), &stream_);
        if (FAILED(hr)) {
            release(attributes);
            return failedText("MFCreateFile", hr);
        }
        created_ = true;
        hr = MFCreateSinkWriterFromURL(path.c_str(), stream_, attributes, &writer_);
        release(attributes);
        if (FAILED(hr)) {
            return failedText("MFCreateSinkWriterFromURL", hr);
        }

        IMFMediaType* output = nullptr;
        hr = MFCreateMediaType(&output);
        if (SUCCEEDED(hr)) {
            hr = output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        }
        if (SUCCEEDED(hr)) {
            hr = output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
        }
        if (SUCCEEDED(hr)) {
            hr = output->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(f.bitrate));
        }
        if (SUCCEEDED(hr)) {
            hr = describe(output, f);
        }
        if (SUCCEEDED(hr)) {
            hr = writer_->AddStream(output, &streamIndex_);
        }
        release(output);
        if (FAILED(hr)) {
            return failedText("H.264 output type", hr);
        }

        IMFMediaType* input = nullptr;
        hr = MFCreateMediaType(&input);
        if (SUCCEEDED(hr)) {
            hr = input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        }
        if (SUCCEEDED(hr)) {
            hr = input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        }
        if (SUCCEEDED(hr)) {
            // A positive stride says the rows run top-down, as in RecordingFrame; for 1920 pixels
            // it is 7680 bytes.
            hr = input->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(f.width * 4));
        }
        if (SUCCEEDED(hr)) {
            hr = describe(input, f);
        }
        if (SUCCEEDED(hr)) {
            hr = writer_->SetInputMediaType(streamIndex_, input, nullptr);
        }
        release(input);
        if (FAILED(hr)) {
            return failedText("RGB32 input type", hr);
        }
        hr = writer_->BeginWriting();
        if (FAILED(hr)) {
            return failedText("IMFSinkWriter::BeginWriting", hr);
        }
        return {};
    }

    // Takes frames one at a time until the recording is stopped or fails. A stop does not cut the
    // queue short: with two frames waiting, both are written before the empty queue leads to
    // finalise().
    void encode() {
        for (;;) {
            RecordingFrame frame;
            {
                std::unique_lock lock(s_->mutex);
                s_->wake.wait(lock, [&] { return s_->stopRequested || !s_->queue.empty(); });
                // While the worker waits here, only the destructor can have set this. The file is
                // to be removed, so nothing is finalised.
                if (s_->failed) {
                    return;
                }
                if (s_->queue.empty()) {
                    // finalise() may call fail(), which takes the same mutex, and Finalize() can
                    // take long while the main thread calls failure().
                    lock.unlock();
                    finalise();
                    return;
                }
                frame = std::move(s_->queue.front());
                s_->queue.pop_front();
            }
            // Encoding runs without the lock, so push() can fill the queue meanwhile.
            if (!write(frame)) {
                return;
            }
        }
    }

    void finalise() {
        if (framesWritten_ == 0) {
            s_->fail("no frames were recorded");
            return;
        }
        const HRESULT hr = writer_->Finalize();
        if (FAILED(hr)) {
            s_->fail(failedText("IMFSinkWriter::Finalize", hr));
        }
    }

    // False once the recording failed.
    bool write(const RecordingFrame& frame) {
        const RecordingFormat& f = s_->format;
        LONGLONG time = 0;
        if (framesWritten_ == 0) {
            firstMs_ = frame.ms;
        } else {
            // Sample times count in units of 100 ns from the first frame: with a first frame at
            // 5000 ms, one at 5033 gets 330,000.
            time = (frame.ms - firstMs_) * 10'000;
            if (time <= lastSampleTime_) {
                return true;  // not later than the last sample: dropped
            }
        }
        // The size of the output picture, not of the frame. At the largest, 1920 * 1920 * 4 is
        // 14,745,600 and fits a DWORD.
        const DWORD bytes = static_cast<DWORD>(f.width) * f.height * 4;
        IMFMediaBuffer* buffer = nullptr;
        IMFSample* sample = nullptr;
        BYTE* data = nullptr;
        HRESULT hr = MFCreateMemoryBuffer(bytes, &buffer);
        if (SUCCEEDED(hr)) {
            hr = buffer->Lock(&data, nullptr, nullptr);
        }
        if (SUCCEEDED(hr)) {
            // The frame may have a different size from the recording; fitFrame gets both sizes and
            // fills the locked buffer.
            fitFrame(frame.rgba.data(), frame.width, frame.height, data, f.width, f.height);
            hr = buffer->Unlock();
        }
        if (SUCCEEDED(hr)) {
            // A new buffer reports a length of 0 whatever was copied into it, so without this the
            // sample would count as empty.
            hr = buffer->SetCurrentLength(bytes);
        }
        if (SUCCEEDED(hr)) {
            hr = MFCreateSample(&sample);
        }
        if (SUCCEEDED(hr)) {
            hr = sample->AddBuffer(buffer);
        }
        if (SUCCEEDED(hr)) {
            hr = sample->SetSampleTime(time);
        }
        if (SUCCEEDED(hr)) {
            // One frame's length in the same units: 333,333 at 30 fps.
            hr = sample->SetSampleDuration(10'000'000 / f.fps);
        }
        if (SUCCEEDED(hr)) {
            hr = writer_->WriteSample(streamIndex_, sample);
        }
        // Drops only this function's references; the sample and the sink writer hold their own for
        // as long as they need them.
        release(sample);
        release(buffer);
        if (FAILED(hr)) {
            s_->fail(failedText("IMFSinkWriter::WriteSample", hr));
            return false;
        }
        lastSampleTime_ = time;
        ++framesWritten_;
        return true;
    }

    std::shared_ptr<Shared> s_;
    RecordingWriter::Done onReady_;
    IMFByteStream* stream_ = nullptr;
    IMFSinkWriter* writer_ = nullptr;
    DWORD streamIndex_ = 0;
    bool created_ = false;
    std::int64_t firstMs_ = 0;
    LONGLONG lastSampleTime_ = 0;
    std::int64_t framesWritten_ = 0;
};

// The main thread's side. It shares only Shared with the worker and calls no Media Foundation
// function itself, so none of its methods waits for the encoder.
class MfRecordingWriter final : public RecordingWriter {
public:
    MfRecordingWriter(const RecordingFormat& format, Done onReady)
        : shared_(std::make_shared<Shared>(format)) {
        thread_ =
            std::thread([worker = Worker(shared_, std::move(onReady))]() mutable { worker.run(); });
    }

    ~MfRecordingWriter() override {
        {
            std::lock_guard lock(shared_->mutex);
            // A worker that is done or has failed keeps its own result. Otherwise the error set
            // here makes it delete the file, even if it is inside Finalize() at this moment.
            if (!shared_->workerDone && !shared_->failed) {
                shared_->failed = true;  // given up: the worker removes the file
                shared_->error = "recording given up";
                shared_->queue.clear();
            }
            shared_->stopRequested = true;
            // A callback the worker has not taken yet is dropped, so giving up is not reported
            // through it.
            shared_->onFinished = nullptr;
        }
        shared_->wake.notify_all();
        // A worker stuck in the encoder must not hold the program up; it ends on its own.
        thread_.detach();
    }

    bool push(RecordingFrame frame) override {
        {
            std::lock_guard lock(shared_->mutex);
            // After finish(), after a failure, with four frames waiting or with a time that does
            // not rise, the frame is dropped. lastQueuedMs moves only with accepted frames, so a
            // dropped one does not hold back the next.
            if (shared_->stopRequested || shared_->failed || shared_->queue.size() >= kQueueLimit ||
                (shared_->anyQueued && frame.ms <= shared_->lastQueuedMs)) {
                return false;
            }
            shared_->lastQueuedMs = frame.ms;
            shared_->anyQueued = true;
            shared_->queue.push_back(std::move(frame));
        }
        shared_->wake.notify_all();
        return true;
    }

    std::string failure() const override {
        std::lock_guard lock(shared_->mutex);
        return shared_->error;
    }

    // Answers inside the call if the recording has failed already, otherwise later from the worker
    // thread. The lock decides between the two: an error after the handover reaches the stored
    // callback.
    void finish(Done onFinished) override {
        std::string failed;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->failed) {
                failed = shared_->error;
            } else {
                shared_->onFinished = std::move(onFinished);
                shared_->stopRequested = true;
            }
        }
        if (!failed.empty()) {
            onFinished(failed);  // the worker has left its loop already
            return;
        }
        shared_->wake.notify_all();
    }

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<RecordingWriter> RecordingWriter::start(const RecordingFormat& format,
                                                        Done onReady) {
    // Returns as soon as the thread is started; set-up runs there, and onReady is called from that
    // thread.
    return std::make_unique<MfRecordingWriter>(format, std::move(onReady));
}

}  // namespace lumora::host
