#include "host/probe/hardware_hevc.h"

#include "rtc/gst/video_codec_table.h"

namespace lumora::host {

bool hevcWorthProbing(const std::string& h265Encoder,
                      const std::function<bool()>& systemHasHardware) {
    // GStreamer's Media Foundation encoders are the mf*enc elements (mfh265enc).
    const std::string element = h265Encoder.substr(0, h265Encoder.find(' '));
    const bool mediaFoundation = element.starts_with("mf") && element.ends_with("enc");
    return mediaFoundation && systemHasHardware();
}

bool probeHardwareHevc() {
    const rtc::gst::VideoCodecEntry* h265 = rtc::gst::findVideoCodec("H265");
    return hevcWorthProbing(h265 ? h265->encoder : std::string{}, hasHardwareHevcEncoder);
}

}  // namespace lumora::host
