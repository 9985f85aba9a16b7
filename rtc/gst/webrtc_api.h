#pragma once
// webrtcbin's library headers; its API is marked unstable upstream, and 1.22's is what we code
// against.
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
