// preferVideo on a 40-line offer (audio, video with RTX/RED/FEC, data), as a device sends it.
#include <benchmark/benchmark.h>

#include "app/device/codec_sdp.h"

namespace {

// Joins the lines with CRLF, the last one included, as SDP requires. H264 is payload type 100,
// fifth in the m=video line behind VP8, VP9 and their RTX, so the codec asked for below is not
// already in front.
std::string fortyLineOffer() {
    const char* lines[] = {
        "v=0",
        "o=- 4611731400430051336 2 IN IP4 127.0.0.1",
        "s=-",
        "t=0 0",
        "a=group:BUNDLE 0 1 2",
        "a=msid-semantic: WMS stream",
        "m=audio 9 UDP/TLS/RTP/SAVPF 111 63",
        "c=IN IP4 0.0.0.0",
        "a=mid:0",
        "a=rtpmap:111 opus/48000/2",
        "a=fmtp:111 minptime=10;useinbandfec=1",
        "a=rtpmap:63 red/48000/2",
        "m=video 9 UDP/TLS/RTP/SAVPF 96 97 98 99 100 101 102 103 104 105 106 107",
        "c=IN IP4 0.0.0.0",
        "a=mid:1",
        "a=sendonly",
        "a=rtcp-mux",
        "a=rtcp-rsize",
        "a=rtpmap:96 VP8/90000",
        "a=rtcp-fb:96 nack",
        "a=rtpmap:97 rtx/90000",
        "a=fmtp:97 apt=96",
        "a=rtpmap:98 VP9/90000",
        "a=rtpmap:99 rtx/90000",
        "a=fmtp:99 apt=98",
        "a=rtpmap:100 H264/90000",
        "a=fmtp:100 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
        "a=rtpmap:101 rtx/90000",
        "a=fmtp:101 apt=100",
        "a=rtpmap:102 AV1/90000",
        "a=rtpmap:103 rtx/90000",
        "a=rtpmap:104 red/90000",
        "a=rtpmap:105 rtx/90000",
        "a=rtpmap:106 ulpfec/90000",
        "a=rtpmap:107 H265/90000",
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
        "c=IN IP4 0.0.0.0",
        "a=mid:2",
        "a=sctp-port:5000",
        "a=max-message-size:262144"};
    std::string sdp;
    for (const char* l : lines) {
        sdp += l;
        sdp += "\r\n";
    }
    return sdp;
}

// The offer is built once, outside the timed loop, so its string building does not count towards
// the result.
void BM_preferVideo(benchmark::State& state) {
    const std::string sdp = fortyLineOffer();
    for (auto _ : state) {
        // The result is created and destroyed in each pass, so releasing it is part of the
        // measured time.
        auto out = lumora::device::preferVideo(sdp, lumora::settings::VideoCodec::h264);
        // Without this the compiler could drop work whose result nobody reads.
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_preferVideo);

}  // namespace
