/*
 * Rewrites one line of the SDP text and joins the rest back as it was. preferVideo splits the text
 * into lines, finds the first video section and has frontPayloadTypes read its rtpmap lines
 * through readRtpmap to learn which payload types move forward. Lines and payload types are views
 * into the caller's text, which must stay alive until the result is built.
 */
#include "app/device/codec_sdp.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace lumora::device {
namespace {

// There is at least one part, even for empty text, and a trailing separator gives a final empty
// part: "a\n" becomes "a" and "", so joining the parts restores the text exactly. The separator
// must not be empty, or start would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// The cast is needed because std::tolower is undefined for a negative char, which a non-ASCII byte
// can be.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool isWord(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// "a=rtpmap:<digits> <word chars>/90000" at the start of the line, letters in any case:
// the payload type and the encoding name in lower case.
bool readRtpmap(std::string_view line, std::string_view& payloadType, std::string& encoding) {
    constexpr std::string_view prefix = "a=rtpmap:";
    if (line.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(line[i]) != prefix[i]) {
            return false;
        }
    }
    // For "a=rtpmap:96 H264/90000" the digits start at 9, i stops at the space at 11, the name
    // starts at 12 and the slash is at 16: payload type "96", encoding "h264".
    std::size_t i = prefix.size();
    const std::size_t digits = i;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) != 0) {
        ++i;
    }
    if (i == digits || i >= line.size() || line[i] != ' ') {
        return false;
    }
    payloadType = line.substr(digits, i - digits);
    const std::size_t name = ++i;
    while (i < line.size() && isWord(line[i])) {
        ++i;
    }
    // Other clock rates fail here, and so does a name with a hyphen: "flexfec-03/90000" stops at
    // the hyphen, where "-03/90" does not match.
    if (i == name || line.substr(i, 6) != "/90000") {
        return false;
    }
    encoding.clear();
    for (char c : line.substr(name, i - name)) {
        encoding.push_back(lower(c));
    }
    return true;
}

using Lines = std::vector<std::string_view>;

// The payload types of the wanted encoding, then VP8's as the fallback, each once, in the
// order the media section's rtpmap lines give them; only the types listed on its m= line.
template <typename Listed>
std::vector<std::string_view> frontPayloadTypes(Lines::const_iterator from,
                                                Lines::const_iterator end, const Listed& listed,
                                                std::string_view wanted) {
    std::vector<std::string_view> preferred;
    std::vector<std::string_view> fallback;
    std::string encoding;
    // With 96 VP8, 97 rtx, 98 H264, 99 rtx and wanted "h264", preferred gets 98 and fallback 96,
    // so the front is 98 96. If wanted is "vp8" itself, everything lands in preferred and fallback
    // stays empty.
    for (auto line = from; line != end && !line->starts_with("m="); ++line) {
        std::string_view pt;
        if (!readRtpmap(*line, pt, encoding) || !listed(pt)) {
            continue;
        }
        if (encoding == wanted) {
            preferred.push_back(pt);
        } else if (encoding == "vp8") {
            fallback.push_back(pt);
        }
    }
    std::vector<std::string_view> front;
    for (const auto& list : {preferred, fallback}) {
        for (auto pt : list) {
            if (std::find(front.begin(), front.end(), pt) == front.end()) {
                front.push_back(pt);
            }
        }
    }
    return front;
}

}  // namespace

std::string preferVideo(std::string_view sdp, settings::VideoCodec codec) {
    if (codec == settings::VideoCodec::auto_) {
        return std::string(sdp);
    }
    const std::string_view separator = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    auto lines = split(sdp, separator);
    const auto media = std::find_if(lines.begin(), lines.end(),
                                    [](std::string_view l) { return l.starts_with("m=video "); });
    if (media == lines.end()) {
        return std::string(sdp);
    }
    const auto fields = split(*media, " ");
    if (fields.size() < 5) {
        return std::string(sdp);
    }
    const std::vector<std::string_view> payloadTypes(fields.begin() + 3, fields.end());
    const auto listed = [&](std::string_view pt) {
        return std::find(payloadTypes.begin(), payloadTypes.end(), pt) != payloadTypes.end();
    };

    // Starts one line after the m= line, since the scan stops at the first "m=" it meets.
    const auto front =
        frontPayloadTypes(media + 1, lines.end(), listed, settings::videoCodecName(codec));
    if (front.empty()) {
        return std::string(sdp);
    }

    std::string line;
    line.reserve(media->size());
    for (int i = 0; i < 3; ++i) {
        line.append(fields[i]).push_back(' ');
    }
    for (auto pt : front) {
        line.append(pt).push_back(' ');
    }
    // The types not moved keep their order: 96 97 98 99 with the front 98 96 ends as 98 96 97 99.
    for (auto pt : payloadTypes) {
        if (std::find(front.begin(), front.end(), pt) == front.end()) {
            line.append(pt).push_back(' ');
        }
    }
    line.pop_back();

    std::string out;
    out.reserve(sdp.size() + 8);
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it != lines.begin()) {
            out.append(separator);
        }
        out.append(it == media ? std::string_view(line) : *it);
    }
    return out;
}

}  // namespace lumora::device
