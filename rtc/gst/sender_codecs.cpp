/*
 * Looks up codecs by MIME type and narrows a sender's transceiver to a chosen set. The result of
 * senderCodecs() can go straight into offerOnly(), which filters the full preference caps by
 * encoding name.
 */
#include "rtc/gst/sender_codecs.h"

#include <algorithm>

#include "rtc/gst/gst_refs.h"
#include "rtc/gst/webrtc_api.h"

namespace lumora::rtc::gst {

// The pointers refer to the static table behind videoCodecs(), so they stay valid. The comparison
// is case-sensitive, and an unknown type gives an empty list.
std::vector<const VideoCodecEntry*> senderCodecs(const std::string& mimeType) {
    std::vector<const VideoCodecEntry*> found;
    for (const auto& codec : videoCodecs()) {
        if (codec.mimeType == mimeType)
            found.push_back(&codec);
    }
    return found;
}

bool offerOnly(GstRtpSender& sender, const std::vector<const VideoCodecEntry*>& codecs) {
    // The offered caps of the chosen codecs, taken from the full offer so they stay alike.
    CapsPtr all(gst_caps_from_string(codecPreferenceCaps().c_str()));
    // Filled in the order of the full offer, whatever the order of codecs.
    CapsPtr kept(gst_caps_new_empty());
    for (guint i = 0; all && i < gst_caps_get_size(all.get()); ++i) {
        const char* name =
            gst_structure_get_string(gst_caps_get_structure(all.get(), i), "encoding-name");
        const bool wanted = name && std::any_of(codecs.begin(), codecs.end(),
                                                [&](auto* c) { return c->encodingName == name; });
        if (wanted)
            gst_caps_append(kept.get(), gst_caps_copy_nth(all.get(), i));
    }
    // Checked before the transceiver is touched, so a failed call leaves its preferences as they
    // were.
    if (gst_caps_is_empty(kept.get()))
        return false;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // g_object_get() returns a new reference, released below once the preferences are set.
    g_object_get(sender.sinkPad(), "transceiver", &transceiver, nullptr);
    if (!transceiver)
        return false;
    g_object_set(transceiver, "codec-preferences", kept.get(), nullptr);
    gst_object_unref(transceiver);
    return true;
}

}  // namespace lumora::rtc::gst
