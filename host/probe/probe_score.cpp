/*
 * Formats one codec's measurement as a line and reduces it to a single score.
 */
#include "host/probe/probe_score.h"

#include <cstdio>

namespace lumora::host {

std::string probeResultLine(const CodecMeasurement& m) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "probe %s actual=%s matched=%d encoded=%u decoded=%d cpu=%.1f encode=%.1f "
                  "first=%.1f ms\n",
                  m.mimeType.c_str(), m.actualMimeType.c_str(), m.matched ? 1 : 0, m.encoded,
                  m.decoded, m.cpuMs, m.encodeMs, m.firstMs);
    return line;
}

double probeScore(const CodecMeasurement& m) {
    constexpr double kSlowestFrameMs = 67;
    // Requiring three frames also keeps the division below from dividing by zero.
    if (!m.matched || m.encoded < 3 || m.encodeMs > kSlowestFrameMs * m.encoded ||
        m.elapsedMs > kSlowestFrameMs * m.encoded) {
        return 0;
    }
    // With 8 frames, 256 ms elapsed, 80 CPU, 40 encoding and a first frame at 40 ms, this gives 47
    // + 10 = 57.
    return (m.elapsedMs + m.cpuMs + m.encodeMs) / m.encoded + 0.25 * m.firstMs;
}

}  // namespace lumora::host
