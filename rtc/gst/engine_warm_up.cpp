#include "rtc/gst/engine_warm_up.h"

#include <sstream>
#include <string>
#include <vector>

#include "rtc/gst/gst_refs.h"
#include "rtc/gst/video_codec_table.h"

namespace lumora::rtc::gst {

namespace {

// The element names of a gst-launch fragment ("a x=1 ! b ! caps" gives a, b, caps).
std::vector<std::string> elementsOf(const std::string& fragment) {
    std::vector<std::string> names;
    std::istringstream in(fragment);
    std::string word;
    bool expectName = true;
    while (in >> word) {
        if (word == "!") {
            expectName = true;
        } else if (expectName) {
            names.push_back(word);
            expectName = false;
        }
    }
    return names;
}

// A DTLS decoder makes the process's certificate (an RSA key), which every connection
// then shares.
void makeCertificate() {
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr))
        gst_object_unref(dtls);
}

void loadPlugins() {
    std::vector<std::string> names = {"webrtcbin",    "nicesrc",   "nicesink",  "dtlsenc",
                                      "srtpenc",      "srtpdec",   "rtpbin",    "appsrc",
                                      "appsink",      "queue",     "videorate", "videoscale",
                                      "videoconvert", "capsfilter"};
    for (const auto& codec : videoCodecs()) {
        for (const auto* fragment :
             {&codec.encoder, &codec.payloader, &codec.depayloader, &codec.decoder}) {
            for (auto& name : elementsOf(*fragment)) names.push_back(std::move(name));
        }
    }
    for (const auto& name : names) {
        if (GstElementFactory* factory = gst_element_factory_find(name.c_str())) {
            if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)))
                gst_object_unref(loaded);
            gst_object_unref(factory);
        }
    }
}

}  // namespace

EngineWarmUp::EngineWarmUp() {
    ensureGstInitialized();
    // Side by side: the key keeps one core busy, loading the plug-ins mostly waits.
    certificateThread_ = std::thread([this] {
        makeCertificate();
        certificateMade_.set_value();
    });
    pluginThread_ = std::thread(loadPlugins);
}

void EngineWarmUp::finish() {
    for (std::thread* t : {&certificateThread_, &pluginThread_}) {
        if (t->joinable())
            t->join();
    }
}

}  // namespace lumora::rtc::gst
