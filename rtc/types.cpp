/*
 * Gives each connection state its lowercase W3C name, as a string literal the caller must not
 * free.
 */
#include "rtc/types.h"

namespace lumora::rtc {

const char* toString(PeerConnectionState state) {
    switch (state) {
        case PeerConnectionState::New:
            return "new";
        case PeerConnectionState::Connecting:
            return "connecting";
        case PeerConnectionState::Connected:
            return "connected";
        case PeerConnectionState::Disconnected:
            return "disconnected";
        case PeerConnectionState::Failed:
            return "failed";
        case PeerConnectionState::Closed:
            return "closed";
    }
    // Reached only by a value outside the enumerators, such as a bad cast.
    return "new";
}

}  // namespace lumora::rtc
