// The Windows recording writer's failure paths: wine's Media Foundation has no MPEG-4 sink,
// so setting up fails there after the file was made, which shows that a failed writer
// removes what it made and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "host/recording_writer.h"
#include "tests/win/support/win_test.h"

using lumora::host::RecordingFormat;
using lumora::host::RecordingFrame;
using lumora::host::RecordingWriter;
using lumora::wintest::pathOf;
using lumora::wintest::TempFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

RecordingFormat format(const std::string& path) {
    return {path, 640, 360, 30, 2'000'000};
}

// Starts a writer and waits for its set-up's answer.
std::pair<std::unique_ptr<RecordingWriter>, std::string> started(const std::string& path) {
    std::promise<std::string> ready;
    auto writer =
        RecordingWriter::start(format(path), [&](std::string error) { ready.set_value(error); });
    auto answer = ready.get_future();
    EXPECT_EQ(answer.wait_for(20s), std::future_status::ready);
    return {std::move(writer), answer.get()};
}

bool goneWithin(const fs::path& file, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (fs::exists(file) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
    return !fs::exists(file);
}

}  // namespace

TEST(RecordingWriter, NeverTouchesAFileThatIsThere) {
    TempFolder dir(L"lumora запись");
    const std::string path = dir.file(L"Запись.mp4");
    std::ofstream(pathOf(path), std::ios::binary) << "someone else's";

    auto [writer, error] = started(path);
    EXPECT_TRUE(error.starts_with("MFCreateFile failed (0x")) << error;
    writer.reset();
    std::this_thread::sleep_for(200ms);  // the worker has wound down
    std::ifstream in(pathOf(path), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
}

TEST(RecordingWriter, AFailedSetUpRemovesTheFileItMadeAndTakesNoFrames) {
    TempFolder dir;
    const std::string path = dir.file(L"new.mp4");
    auto [writer, error] = started(path);
    // Failed after the byte stream had made the file.
    EXPECT_TRUE(error.starts_with("MFCreateSinkWriterFromURL failed (0x")) << error;
    EXPECT_TRUE(goneWithin(pathOf(path), 5s));
    EXPECT_EQ(writer->failure(), error);
    RecordingFrame frame{std::vector<std::uint8_t>(640 * 360 * 4), 640, 360, 1};
    EXPECT_FALSE(writer->push(std::move(frame)));
    std::string finished = "not called";
    writer->finish([&](std::string e) { finished = std::move(e); });
    EXPECT_EQ(finished, error);
}

TEST(RecordingWriter, AMissingFolderFailsAndMakesNothing) {
    TempFolder dir;
    auto [writer, error] = started(dir.file(L"missing\\new.mp4"));
    EXPECT_TRUE(error.starts_with("MFCreateFile failed (0x")) << error;
    EXPECT_FALSE(fs::exists(dir.path() / L"missing"));
}
