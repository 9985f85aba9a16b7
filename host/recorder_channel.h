#pragma once
// The host's channel "lumora/recorder": "start" a recording into a new MP4 file, push it
// RGBA "frame"s, "stop" it. Several recordings run at once, each named by an id that is
// never reused while the process lives. "start" and "stop" answer once the writer is
// ready or done; the main thread never waits on an encoder, except at close, and then
// for a bounded time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "host/recording_writer.h"
#include "platform/local_messenger.h"

namespace lumora::host {

class RecorderChannel {
public:
    static constexpr char kChannel[] = "lumora/recorder";
    // How long closing waits for running recordings to be finalised, in all.
    static constexpr std::chrono::milliseconds kCloseLimit{5000};

    using WriterFactory = std::function<std::unique_ptr<RecordingWriter>(
        const RecordingFormat& format, RecordingWriter::Done onReady)>;

    // Serves the channel on messenger, which must outlive this object, until close().
    explicit RecorderChannel(platform::LocalMessenger& messenger,
                             WriterFactory writers = &RecordingWriter::start);
    // Closes with kCloseLimit unless closed already.
    ~RecorderChannel();
    RecorderChannel(const RecorderChannel&) = delete;
    RecorderChannel& operator=(const RecorderChannel&) = delete;

    // Removes the handler, then stops every recording as "stop" would and waits at most
    // limit for them; a recording not finalised by then is given up and its file removed.
    void close(std::chrono::milliseconds limit = kCloseLimit);

private:
    QCoro::Task<platform::MethodResult> handle(std::string method, platform::MethodValue args);
    QCoro::Task<platform::MethodResult> start(platform::MethodValue args);
    platform::MethodResult frame(const platform::MethodValue& args);
    QCoro::Task<platform::MethodResult> stop(platform::MethodValue args);

    platform::LocalMessenger& messenger_;
    WriterFactory writers_;
    bool open_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::int32_t nextId_ = 1;
    std::map<std::int32_t, std::unique_ptr<RecordingWriter>> recordings_;
};

}  // namespace lumora::host
