#include "rtc/gst/video_codec_table.h"

#include <strings.h>

#include <algorithm>

#include "rtc/gst/usable_cpus.h"

namespace lumora::rtc::gst {

const std::vector<VideoCodecEntry>& videoCodecs() {
    // Screen content: real-time deadlines, no look-ahead, CBR, and skipping of static blocks.
    // On a thin link a frame must not outgrow the line's queue: vp8enc bounds a key frame to
    // three frames' share of the rate and drops a frame rather than overrun its buffer, so
    // it gives up frame rate, never a burst the link throws away (at 300 kbit/s through a
    // 200 ms queue: 4 % of packets lost and 3 s frozen before, none and 0.2 s after).
    // vp8enc runs one thread: its worker threads spin while they wait, which at 1080p costs
    // four times the CPU on a many-core machine and, with more threads than cores, drops the
    // rate to a few frames a second; one thread holds 15 frames/s at 1080p.
    // x264 cuts each frame into one slice per thread (zerolatency), which shortens a frame's
    // encode; by default it starts 1.5 threads per CPU, and waking that many costs more
    // kernel time than the slices save past four.
    static const std::string x264Threads = std::to_string(std::min(4, usableCpus()));
    static const std::vector<VideoCodecEntry> codecs = {
        {"VP8", 96, "",
         "vp8enc deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 static-threshold=100 "
         "error-resilient=default keyframe-max-dist=300 threads=1 buffer-size=500 "
         "buffer-initial-size=300 buffer-optimal-size=400 undershoot=95 target-bitrate=1500000 "
         "max-intra-bitrate=300 dropframe-threshold=25",
         "target-bitrate", 1, "rtpvp8pay mtu=1200 picture-id-mode=15-bit",
         "rtpvp8depay request-keyframe=true wait-for-keyframe=true", "vp8dec", "video/VP8"},
        {"VP9", 98, "",
         "vp9enc deadline=1 cpu-used=8 end-usage=cbr lag-in-frames=0 static-threshold=100 "
         "keyframe-max-dist=300 threads=4 row-mt=true buffer-size=500 buffer-initial-size=300 "
         "buffer-optimal-size=400 target-bitrate=1500000",
         "target-bitrate", 1, "rtpvp9pay mtu=1200 picture-id-mode=15-bit",
         "rtpvp9depay request-keyframe=true wait-for-keyframe=true", "vp9dec", "video/VP9"},
        {"H264", 100,
         "profile-level-id=(string)42e01f, packetization-mode=(string)1, "
         "level-asymmetry-allowed=(string)1",
         "x264enc tune=zerolatency speed-preset=ultrafast bframes=0 key-int-max=300 "
         "bitrate=1500 vbv-buf-capacity=300 threads=" +
             x264Threads + " ! video/x-h264,profile=constrained-baseline",
         "bitrate", 1000,
         // x264 picks the level from the frame size; the stream keeps the negotiated
         // profile-level-id (level-asymmetry-allowed lets the receiver take a higher level).
         "rtph264pay mtu=1200 config-interval=-1 aggregate-mode=zero-latency ! capssetter "
         "caps=\"application/x-rtp,profile-level-id=(string)42e01f\"",
         "rtph264depay request-keyframe=true wait-for-keyframe=true", "avdec_h264", "video/H264"},
        {"H265", 102, "",
         "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=300 bitrate=1500", "bitrate",
         1000, "rtph265pay mtu=1200 config-interval=-1",
         // rtph265depay 1.22 has no key-frame request: its receiver waits for the periodic one.
         "rtph265depay", "avdec_h265", "video/H265"},
    };
    return codecs;
}

const VideoCodecEntry* findVideoCodec(const std::string& encodingName) {
    for (const auto& c : videoCodecs()) {
        if (strcasecmp(c.encodingName.c_str(), encodingName.c_str()) == 0)
            return &c;
    }
    return nullptr;
}

std::string codecPreferenceCaps() {
    std::string caps;
    for (const auto& c : videoCodecs()) {
        if (!caps.empty())
            caps += "; ";
        caps +=
            "application/x-rtp, media=(string)video, clock-rate=(int)90000, "
            "encoding-name=(string)" +
            c.encodingName + ", payload=(int)" + std::to_string(c.payloadType);
        if (!c.fmtp.empty())
            caps += ", " + c.fmtp;
    }
    return caps;
}

}  // namespace lumora::rtc::gst
