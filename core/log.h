#pragma once
// The one sink for log lines ("[device] ...", "[support] connect failed: ...").
// Every line is a single text line: line breaks inside are turned into spaces, so no text
// from outside can forge a line of its own.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::core {

void logLine(std::string_view line);
// A line with a second one under it (a failure and where it happened), joined by one line
// feed; breaks inside either become spaces, as in logLine.
void logLine(std::string_view line, std::string_view below);

using LogSink = std::function<void(const std::string& line)>;
// Replaces the sink (default: standard error); returns the previous one.
LogSink setLogSink(LogSink sink);

// Collects the lines written while it lives, instead of printing them (for tests).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

}  // namespace lumora::core
