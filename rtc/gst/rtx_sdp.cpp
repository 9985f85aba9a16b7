#include "rtc/gst/rtx_sdp.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace lumora::rtc::gst {

namespace {

constexpr int kFirstDynamic = 96;
constexpr int kLastDynamic = 127;

std::vector<std::string> linesOf(const std::string& sdp) {
    std::vector<std::string> lines;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        // getline() splits at the line feed only, so the carriage return of SDP's CRLF is still
        // there.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Payloads that carry no picture of their own: they need (or are) no retransmission.
bool repairPayload(const std::string& encoding) {
    for (const char* name : {"rtx", "red", "ulpfec", "flexfec-03"}) {
        if (strcasecmp(encoding.c_str(), name) == 0)
            return true;
    }
    return false;
}

const std::regex& rtpmapLine() {
    // Payload types have at most three digits; a longer number is no payload type and would
    // not fit the int it is read into.
    static const std::regex re(R"(^a=rtpmap:(\d{1,3}) ([\w-]+)/)");
    return re;
}

// The payload types of every section: bundled sections share one payload-type space.
std::set<int> payloadTypes(const std::vector<std::string>& lines) {
    std::set<int> used;
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, rtpmapLine()))
            used.insert(std::stoi(m[1]));
    }
    return used;
}

// Pairs a free payload type's RTX with every picture payload of one video section that has
// none yet; true when it added any.
bool addRtx(std::vector<std::string>& section, std::set<int>& used) {
    static const std::regex apt(R"(^a=fmtp:(\d{1,3}) .*\bapt=(\d{1,3})\b)");
    std::map<int, std::string> encodings;
    std::set<int> covered;
    for (const auto& line : section) {
        std::smatch m;
        if (std::regex_search(line, m, rtpmapLine()))
            encodings[std::stoi(m[1])] = m[2];
        else if (std::regex_search(line, m, apt))
            covered.insert(std::stoi(m[2]));
    }
    bool added = false;
    int next = kFirstDynamic;
    for (const auto& [pt, encoding] : encodings) {
        if (repairPayload(encoding) || covered.count(pt))
            continue;
        while (next <= kLastDynamic && used.count(next)) ++next;
        if (next > kLastDynamic)
            break;
        used.insert(next);
        section.front() += " " + std::to_string(next);
        section.push_back("a=rtpmap:" + std::to_string(next) + " rtx/90000");
        section.push_back("a=fmtp:" + std::to_string(next) + " apt=" + std::to_string(pt));
        added = true;
    }
    return added;
}

}  // namespace

std::string offerWithRtx(const std::string& offer) {
    const std::vector<std::string> lines = linesOf(offer);
    std::set<int> used = payloadTypes(lines);
    std::vector<std::string> out;
    bool changed = false;
    auto begin = lines.begin();
    while (begin != lines.end()) {
        // Searching from begin + 1 steps past the section's own m= line. The first pass yields the
        // session part, which is copied through unchanged.
        auto end = std::find_if(begin + 1, lines.end(),
                                [](const std::string& l) { return l.rfind("m=", 0) == 0; });
        std::vector<std::string> section(begin, end);
        begin = end;
        // addRtx() stands first so that it still runs for later sections once changed is true.
        if (section.front().rfind("m=video ", 0) == 0)
            changed = addRtx(section, used) || changed;
        out.insert(out.end(), section.begin(), section.end());
    }
    // An offer that needs nothing comes back byte for byte; a changed one has CRLF line ends and
    // no empty lines.
    if (!changed)
        return offer;
    std::string text;
    for (const auto& line : out) text += line + "\r\n";
    return text;
}

}  // namespace lumora::rtc::gst
