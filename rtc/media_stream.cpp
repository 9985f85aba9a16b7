/*
 * Picks the tracks whose kind is "video" out of tracks(), in the same order; none gives an empty
 * list.
 */
#include "rtc/media_stream.h"

namespace lumora::rtc {

std::vector<std::shared_ptr<MediaStreamTrack>> MediaStream::videoTracks() const {
    std::vector<std::shared_ptr<MediaStreamTrack>> out;
    for (auto& t : tracks()) {
        if (t->kind() == "video") {
            out.push_back(t);
        }
    }
    return out;
}

}  // namespace lumora::rtc
