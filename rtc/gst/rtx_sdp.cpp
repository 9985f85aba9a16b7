#include "rtc/gst/rtx_sdp.h"

#include <strings.h>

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

}  // namespace

std::string offerWithRtx(const std::string& offer) {
    static const std::regex rtpmap(R"(^a=rtpmap:(\d+) ([\w-]+)/)");
    static const std::regex apt(R"(^a=fmtp:(\d+) .*\bapt=(\d+))");
    std::vector<std::string> lines = linesOf(offer);
    std::set<int> used;  // bundled sections share one payload-type space
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, rtpmap))
            used.insert(std::stoi(m[1]));
    }
    std::vector<std::string> out;
    bool changed = false;
    for (std::size_t begin = 0; begin < lines.size();) {
        std::size_t end = begin + 1;
        while (end < lines.size() && lines[end].rfind("m=", 0) != 0) ++end;
        std::vector<std::string> section(lines.begin() + begin, lines.begin() + end);
        begin = end;
        if (section.front().rfind("m=video ", 0) != 0) {
            out.insert(out.end(), section.begin(), section.end());
            continue;
        }
        std::map<int, std::string> encodings;
        std::set<int> covered;
        for (const auto& line : section) {
            std::smatch m;
            if (std::regex_search(line, m, rtpmap))
                encodings[std::stoi(m[1])] = m[2];
            else if (std::regex_search(line, m, apt))
                covered.insert(std::stoi(m[2]));
        }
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
            changed = true;
        }
        out.insert(out.end(), section.begin(), section.end());
    }
    if (!changed)
        return offer;
    std::string text;
    for (const auto& line : out) text += line + "\r\n";
    return text;
}

}  // namespace lumora::rtc::gst
