/*
 * Turns the method calls of one messenger channel into running recordings. A start is checked,
 * gets its folder and a writer, and is answered with an id once that writer reports ready; frames
 * go to the writer under that id, and a stop takes the writer out of the map and waits for its
 * final result. Writers may report from other threads, so start, stop and close each hand them the
 * giver of a ThreadAnswer and wait on that. recordings_ holds only writers that became ready and
 * are not being stopped, which is what close() has left to finish.
 */
#include "host/recorder_channel.h"

#include <QStringDecoder>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/support/recording_files.h"
#include "host/thread_answer.h"

namespace lumora::host {
namespace {

using platform::MethodResult;
using platform::MethodValue;

// Keeps the size sum of a frame far from overflow: 16384 * 16384 * 4 is 1,073,741,824 bytes.
constexpr std::int64_t kMaxFrameSide = 16384;

bool validUtf8(const std::string& text) {
    // Stateless, so a sequence cut off at the end of the text counts as an error instead of being
    // held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded =
        decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    // The decoder converts only when its result becomes a QString, so the error flag means
    // something only after decoded was built.
    return !decoder.hasError();
}

bool inRange(std::int64_t v, std::int64_t low, std::int64_t high) {
    return v >= low && v <= high;
}

// The checks before any file is touched; an error text, or none.
std::optional<std::string> invalidStart(const MethodValue& args) {
    if (!args.isMap()) {
        return "missing arguments";
    }
    const std::int64_t width = args["width"].intOr(), height = args["height"].intOr();
    // Compared as 64-bit values before start() narrows them to int: 4294967298 is refused here,
    // where a cast would have made it 2. With the even rule the smallest side is 2.
    if (!inRange(width, 1, 1920) || !inRange(height, 1, 1920) || width % 2 != 0 ||
        height % 2 != 0) {
        return "width and height must be even and <= 1920";
    }
    if (!inRange(args["fps"].intOr(), 1, 240) || !inRange(args["bitrate"].intOr(), 1, INT32_MAX)) {
        return "invalid fps or bitrate";
    }
    const std::string path = args["path"].textOr();
    if (path.empty() || !validUtf8(path)) {
        return "invalid path";
    }
    return std::nullopt;
}

// A frame as the caller may send it: a byte list that holds the whole picture.
std::optional<RecordingFrame> acceptedFrame(const MethodValue& args) {
    const auto* rgba = args["rgba"].asBytes();
    const std::int64_t width = args["width"].intOr(), height = args["height"].intOr();
    if (rgba == nullptr || !inRange(width, 1, kMaxFrameSide) ||
        !inRange(height, 1, kMaxFrameSide)) {
        return std::nullopt;
    }
    // Computed only after both sides passed their range. A 2x2 picture needs 16 bytes: 15 are
    // refused, and of 20 the last 4 are cut off below.
    const std::int64_t size = width * height * 4;
    if (std::cmp_less(rgba->size(), size)) {
        return std::nullopt;
    }
    return RecordingFrame{std::vector<std::uint8_t>(rgba->begin(), rgba->begin() + size),
                          static_cast<int>(width), static_cast<int>(height), args["ms"].intOr()};
}

}  // namespace

RecorderChannel::RecorderChannel(platform::LocalMessenger& messenger, WriterFactory writers)
    : messenger_(messenger), writers_(std::move(writers)) {
    messenger_.setMethodHandler(kChannel, [this](std::string method, MethodValue args) {
        return handle(std::move(method), std::move(args));
    });
}

RecorderChannel::~RecorderChannel() {
    close();
    *alive_ = false;
}

QCoro::Task<MethodResult> RecorderChannel::handle(std::string method, MethodValue args) {
    if (method == "start") {
        co_return co_await start(std::move(args));
    }
    if (method == "frame") {
        co_return frame(args);
    }
    if (method == "stop") {
        co_return co_await stop(std::move(args));
    }
    co_return MethodResult::notImplemented();
}

// The arguments come by value because the coroutine outlives the call that started it.
QCoro::Task<MethodResult> RecorderChannel::start(MethodValue args) {
    if (auto invalid = invalidStart(args)) {
        co_return MethodResult::error("start", *invalid);
    }
    const RecordingFormat format{
        .path = args["path"].textOr(),
        .width = static_cast<int>(args["width"].intOr()),
        .height = static_cast<int>(args["height"].intOr()),
        .fps = static_cast<int>(args["fps"].intOr()),
        .bitrate = static_cast<int>(args["bitrate"].intOr()),
    };
    std::error_code ec;
    const std::filesystem::path parent = support::pathFromUtf8(format.path).parent_path();
    if (!parent.empty()) {
        support::makeRecordingFolder(parent, ec);
    }
    if (ec) {
        co_return MethodResult::error("start", "cannot create directory: " + ec.message());
    }
    ThreadAnswer ready;
    std::unique_ptr<RecordingWriter> writer = writers_(format, ready.giver());
    // Copied before the wait: the channel may be destroyed meanwhile, and then not even open_ may
    // be read. Hence *alive is tested first.
    const std::shared_ptr<bool> alive = alive_;
    const std::string error = co_await ready.wait();
    if (!*alive || !open_) {
        co_return MethodResult::error("start", "the recorder is closed");
    }
    if (!error.empty()) {
        co_return MethodResult::error("start", error);
    }
    // Taken only once the writer is ready, so a failed start uses up no id. On the error paths
    // above the local writer is destroyed, which gives the recording up.
    const std::int32_t id = nextId_++;
    recordings_[id] = std::move(writer);
    co_return MethodResult::success(id);
}

MethodResult RecorderChannel::frame(const MethodValue& args) {
    // A frame for an unknown id, such as one that arrives after its stop, gets an empty answer and
    // not an error.
    auto it = recordings_.find(static_cast<std::int32_t>(args["id"].intOr()));
    if (it == recordings_.end()) {
        return MethodResult();
    }
    // Told at once, so the console stops instead of recording into nothing.
    if (std::string failure = it->second->failure(); !failure.empty()) {
        return MethodResult::error("frame", failure);
    }
    if (auto frame = acceptedFrame(args)) {
        it->second->push(std::move(*frame));
    }
    return MethodResult();
}

QCoro::Task<MethodResult> RecorderChannel::stop(MethodValue args) {
    auto it = recordings_.find(static_cast<std::int32_t>(args["id"].intOr()));
    if (it == recordings_.end()) {
        co_return MethodResult::error("stop", "unknown recording");
    }
    // Out of the map before the wait, so a second stop, a late frame or close() cannot reach a
    // writer that is already finishing.
    std::unique_ptr<RecordingWriter> writer = std::move(it->second);
    recordings_.erase(it);
    ThreadAnswer finished;
    writer->finish(finished.giver());
    const std::string error = co_await finished.wait();
    if (!error.empty()) {
        co_return MethodResult::error("stop", error);
    }
    co_return MethodResult();
}

void RecorderChannel::close(std::chrono::milliseconds limit) {
    if (!open_) {
        return;
    }
    open_ = false;
    messenger_.setMethodHandler(kChannel, {});
    std::vector<ThreadAnswer> answers(recordings_.size());
    auto answer = answers.begin();
    // All writers are told to finish before the first wait, so they finalise side by side.
    for (auto& [id, writer] : recordings_) {
        writer->finish((answer++)->giver());
    }
    // One deadline for all of them: with a limit of 5000 ms, a first wait of 3000 leaves 2000 for
    // the rest.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const ThreadAnswer& a : answers) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        (void)a.waitFor(std::max(left, std::chrono::milliseconds(0)));
    }
    // A writer that did not finish in time removes its file as it goes.
    recordings_.clear();
}

}  // namespace lumora::host
