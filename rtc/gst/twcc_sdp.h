#pragma once
// Transport-wide congestion control in the session descriptions: the header-extension
// URI, and the answer webrtcbin 1.22 writes without the extension its offerer asked for.

#include <string>

#include <gst/gst.h>

namespace lumora::rtc::gst {

inline constexpr const char* kTwccUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// Adds the extension (under the id the payloader will write) to every codec of the caps.
void addTwccExtension(GstCaps* caps, int id);

// The answer with "a=extmap:<id> <twcc>" added to each media section whose offered section
// carries it and whose answer leaves it out. Without it the answering session never learns
// the extension id and sends no feedback, so the sender has no bandwidth figures.
std::string answerWithTwcc(const std::string& offer, std::string answer);

}  // namespace lumora::rtc::gst
