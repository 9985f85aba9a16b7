/*
 * Sends each log line through write() to one process-wide sink guarded by a mutex. LogCapture
 * installs a sink that stores lines under its own mutex and puts the previous sink back when
 * destroyed.
 */
#include "core/log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lumora::core {
namespace {

std::mutex& sinkMutex() {
    // Built on first use, so logging works even while other globals are being initialised.
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    };
    return sink;
}

std::string oneLine(std::string_view line) {
    std::string text(line);
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

void write(const std::string& text) {
    LogSink sink;
    {
        // Only the copy is made under the lock; a sink that itself logs or replaces the sink would
        // otherwise deadlock.
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(text);
    }
}

}  // namespace

void logLine(std::string_view line) {
    write(oneLine(line));
}

void logLine(std::string_view line, std::string_view below) {
    // The line feed is added after both parts are cleaned, so it is the only one.
    write(oneLine(line) + '\n' + oneLine(below));
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

LogCapture::LogCapture() {
    previous_ = setLogSink([this](const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() {
    // Nested captures must end in reverse order, or an older sink is restored too early.
    setLogSink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace lumora::core
