#pragma once
// What one codec's measurement found, its result line and its score.

#include <string>

namespace lumora::host {

struct CodecMeasurement {
    std::string mimeType;        // the candidate
    std::string actualMimeType;  // what the sender's statistics say was encoded
    bool matched = false;
    unsigned encoded = 0;
    int decoded = 0;
    double cpuMs = 0;     // process CPU time over the frames
    double encodeMs = 0;  // total encode time
    double firstMs = 0;   // first frame at the receiver, or the elapsed time without one
    double elapsedMs = 0;
};

// "probe video/VP8 actual=video/VP8 matched=1 encoded=8 ... ms\n"
std::string probeResultLine(const CodecMeasurement& m);

// Lower is better; 0 when the codec failed: not matched, fewer than 3 frames encoded, or
// encoding or the whole run slower than 67 ms a frame.
double probeScore(const CodecMeasurement& m);

}  // namespace lumora::host
