/*
 * Puts the transport-wide congestion control extension into payloader caps and into answers that
 * lack it. For an answer, both descriptions are cut into sections and compared pairwise by
 * position, and the offer's extmap line is copied over where needed.
 */
#include "rtc/gst/twcc_sdp.h"

#include <sstream>
#include <vector>

namespace lumora::rtc::gst {

namespace {

// The lines of each media section, the session part first; line ends dropped.
std::vector<std::vector<std::string>> sections(const std::string& sdp) {
    // Starts with one section for the session part, so media sections begin at index 1 and each
    // starts with its m= line.
    std::vector<std::vector<std::string>> out(1);
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.rfind("m=", 0) == 0)
            out.emplace_back();
        out.back().push_back(line);
    }
    return out;
}

// Gives the whole extmap line, or an empty string if the section has none.
std::string twccLine(const std::vector<std::string>& section) {
    for (const auto& line : section) {
        if (line.rfind("a=extmap:", 0) == 0 && line.find(kTwccUri) != std::string::npos)
            return line;
    }
    return "";
}

// Port 0 marks a refused section, as in "m=video 0 ...": the first word read is "m=video", the
// second the port. The section must not be empty.
bool rejected(const std::vector<std::string>& section) {
    std::istringstream m(section.front());
    std::string media, port;
    m >> media >> port;
    return port == "0";
}

}  // namespace

// With id 3 the field is "extmap-3". The caps must be writable, since their structures are changed
// in place.
void addTwccExtension(GstCaps* caps, int id) {
    const std::string field = "extmap-" + std::to_string(id);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        gst_structure_set(gst_caps_get_structure(caps, i), field.c_str(), G_TYPE_STRING, kTwccUri,
                          nullptr);
    }
}

std::string answerWithTwcc(const std::string& offer, std::string answer) {
    const auto offered = sections(offer);
    auto answered = sections(answer);
    bool changed = false;
    // An answer keeps the offer's order of m= lines, so equal indexes mean the same media. Index
    // 0, the session part, is skipped.
    for (std::size_t i = 1; i < answered.size() && i < offered.size(); ++i) {
        const std::string line = twccLine(offered[i]);
        // Copying the offer's line keeps its extension id, so both sides use the same number.
        if (line.empty() || rejected(answered[i]) || !twccLine(answered[i]).empty())
            continue;
        // Where the extension goes does not matter to a parser; after the m= line's own
        // attributes it stays with its section.
        answered[i].push_back(line);
        changed = true;
    }
    if (!changed)
        return answer;
    std::string out;
    for (const auto& section : answered) {
        for (const auto& line : section) out += line + "\r\n";
    }
    return out;
}

}  // namespace lumora::rtc::gst
