/*
 * Takes raw frames from a local video track, runs them through a rate limiter, a scaler and an
 * encoder, and hands RTP packets to a peer connection's pad. Nothing flows until startSending has
 * built and linked the branch; it subscribes to the track last, and from then on push feeds each
 * frame in. Parameter changes and bandwidth estimates act on the running elements through the
 * apply functions, and parameters reads most values back from them. Pad probes around the encoder
 * gather timing and size figures under figuresMutex_, which figures copies out. After stop the
 * sender cannot be started again.
 */
#include "rtc/gst/gst_rtp_sender.h"

#include <algorithm>
#include <cmath>

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include "core/log.h"
#include "rtc/gst/gst_refs.h"

namespace lumora::rtc::gst {

namespace {

bool knownPreference(const std::string& p) {
    return p == "balanced" || p == "maintain-framerate" || p == "maintain-resolution" ||
           p == "maintain-framerate-and-resolution";
}

int evenAtLeastTwo(double v) {
    return std::max(2, static_cast<int>(std::lround(v / 2.0)) * 2);
}

}  // namespace

// The pad gets its own reference, dropped in the destructor, and the track is shared. The pipeline
// is kept as a bare pointer, so it must still exist when startSending adds the branch to it.
GstRtpSender::GstRtpSender(std::shared_ptr<LocalVideoTrack> track, GstElement* pipeline,
                           GstPad* sinkPad)
    : track_(std::move(track)), pipeline_(pipeline), sinkPad_(GST_PAD(gst_object_ref(sinkPad))) {}

GstRtpSender::~GstRtpSender() {
    stop();
    gst_object_unref(sinkPad_);
}

bool GstRtpSender::startSending(const VideoCodecEntry& codec, int payloadType) {
    if (encoder_ || stopped_)
        return encoder_ != nullptr;
    // The element name goes in right after the factory name, ahead of the table's own properties:
    // an entry "foo a=1" becomes "foo name=enc a=1". An entry without a space is used whole. The
    // lookups by name further down depend on this.
    const auto space = codec.encoder.find(' ');
    const std::string encoder = codec.encoder.substr(0, space) + " name=enc" +
                                (space == std::string::npos ? "" : codec.encoder.substr(space));
    const auto pspace = codec.payloader.find(' ');
    const std::string payloader =
        codec.payloader.substr(0, pspace) + " name=pay pt=" + std::to_string(payloadType) +
        (pspace == std::string::npos ? "" : codec.payloader.substr(pspace));
    // The queue drops the oldest frame rather than let a slow encoder build up delay.
    const std::string description =
        "appsrc name=src format=time is-live=true do-timestamp=true ! "
        "queue max-size-buffers=2 max-size-time=0 max-size-bytes=0 leaky=downstream ! "
        "videorate name=rate drop-only=true ! videoscale ! capsfilter name=scale ! " +
        encoder + " ! " + payloader;
    GError* error = nullptr;
    // TRUE turns the payloader's unlinked output into a ghost pad named "src" on the bin, which is
    // the pad linked to sinkPad_ below.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) {
        core::logLine(std::string("[rtc] encoder branch: ") + error->message);
        g_error_free(error);
        if (bin)
            gst_object_unref(bin);
        return false;
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    PadPtr src(gst_element_get_static_pad(bin, "src"));
    if (gst_pad_link(src.get(), sinkPad_) != GST_PAD_LINK_OK) {
        core::logLine("[rtc] encoder branch does not link to the peer connection");
        // The pipeline took ownership of the bin when it was added, so removing it also frees it.
        gst_bin_remove(GST_BIN(pipeline_), bin);
        return false;
    }
    // The members are filled in only after linking succeeded, so a failed build leaves encoder_
    // null and sending() false. Each lookup returns a reference that stop() gives back.
    codec_ = &codec;
    appsrc_ = gst_bin_get_by_name(GST_BIN(bin), "src");
    rate_ = gst_bin_get_by_name(GST_BIN(bin), "rate");
    scaleCaps_ = gst_bin_get_by_name(GST_BIN(bin), "scale");
    encoder_ = gst_bin_get_by_name(GST_BIN(bin), "enc");
    // Set before the branch starts, so the first frame is already encoded at the right rate: the
    // default, or less if followEstimate has stored a lower estimate by now.
    applyBitrate(targetBitrate(std::nullopt));
    {
        std::lock_guard lock(figuresMutex_);
        GstElementFactory* factory = gst_element_get_factory(encoder_);
        figures_.encoderImplementation = factory ? GST_OBJECT_NAME(factory) : "";
        figures_.mimeType = codec.mimeType;
    }
    watchEncoder();
    applyScale(scale_);
    // The pipeline may already be playing, and a bin added later stays in its initial state until
    // it is told to catch up.
    gst_element_sync_state_with_parent(bin);
    // Subscribing comes last because push needs appsrc_ in place.
    subscription_ = track_->subscribe([this](GstSample* s) { push(s); });
    return true;
}

void GstRtpSender::stop() {
    if (stopped_)
        return;
    stopped_ = true;
    // Unsubscribing comes before the loop below, which releases the appsrc_ that push writes to.
    if (subscription_)
        track_->unsubscribe(subscription_);
    subscription_ = 0;
    for (GstElement** e : {&appsrc_, &rate_, &scaleCaps_, &encoder_}) {
        if (*e)
            gst_object_unref(*e);
        *e = nullptr;
    }
}

void GstRtpSender::push(GstSample* sample) {
    GstVideoInfo info;
    // The source size is recorded even while sending is inactive, so setParameters can work out a
    // scaled size before frames flow again.
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        sourceWidth_ = GST_VIDEO_INFO_WIDTH(&info);
        sourceHeight_ = GST_VIDEO_INFO_HEIGHT(&info);
    }
    if (!active_)
        return;
    // The capture pipeline's timestamps mean nothing here; appsrc stamps arrival time.
    GstBuffer* buffer = gst_buffer_copy(gst_sample_get_buffer(sample));
    // The copy has its own timestamps but shares the pixel memory, so clearing them leaves the
    // incoming sample untouched.
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    // The caps travel with each sample, so a change of capture size reaches the elements
    // downstream. The new sample holds its own reference to the buffer, and appsrc takes what it
    // needs from the sample, so both local references are dropped.
    GstSample* out = gst_sample_new(buffer, gst_sample_get_caps(sample), nullptr, nullptr);
    gst_buffer_unref(buffer);
    gst_app_src_push_sample(GST_APP_SRC(appsrc_), out);
    gst_sample_unref(out);
}

void GstRtpSender::watchEncoder() {
    // Encode time: a frame's entry into the encoder, matched by timestamp on the way out.
    PadPtr sink(gst_element_get_static_pad(encoder_, "sink"));
    PadPtr src(gst_element_get_static_pad(encoder_, "src"));
    gst_pad_add_probe(
        sink.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer user) {
            auto* self = static_cast<GstRtpSender*>(user);
            GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
            std::lock_guard lock(self->figuresMutex_);
            // Keeps the map bounded if frames go in and none come out: the frame that finds 65
            // entries clears them and starts over with its own.
            if (self->encodeStarts_.size() > 64)
                self->encodeStarts_.clear();
            self->encodeStarts_[GST_BUFFER_PTS(b)] = g_get_monotonic_time();
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_pad_add_probe(
        src.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer user) {
            auto* self = static_cast<GstRtpSender*>(user);
            GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
            std::lock_guard lock(self->figuresMutex_);
            ++self->figures_.framesEncoded;
            const gint64 now = g_get_monotonic_time();
            self->encodedTimes_.push_back(now);
            // The time just pushed is zero microseconds old, so the loop stops there at the latest
            // and the deque never runs empty.
            while (now - self->encodedTimes_.front() > G_USEC_PER_SEC)
                self->encodedTimes_.pop_front();
            auto it = self->encodeStarts_.find(GST_BUFFER_PTS(b));
            // x264enc moves every time stamp by a fixed offset; frames still leave in order.
            if (it == self->encodeStarts_.end() && !self->encodeStarts_.empty())
                it = self->encodeStarts_.begin();
            if (it != self->encodeStarts_.end()) {
                self->figures_.totalEncodeTimeS += static_cast<double>(now - it->second) / 1e6;
                // Also drops older entries, whose frames went in earlier and never came out. With
                // entries at 0, 33 and 66 ms and a frame leaving at 33, only 66 remains.
                self->encodeStarts_.erase(self->encodeStarts_.begin(), std::next(it));
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    // Caps are read at the encoder's input, behind the scaler, so the figures show the encoded
    // size and not the captured one.
    gst_pad_add_probe(
        sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer user) {
            GstEvent* ev = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(ev) == GST_EVENT_CAPS) {
                GstCaps* caps = nullptr;
                gst_event_parse_caps(ev, &caps);
                GstVideoInfo vi;
                if (caps && gst_video_info_from_caps(&vi, caps)) {
                    auto* self = static_cast<GstRtpSender*>(user);
                    std::lock_guard lock(self->figuresMutex_);
                    self->figures_.frameWidth = GST_VIDEO_INFO_WIDTH(&vi);
                    self->figures_.frameHeight = GST_VIDEO_INFO_HEIGHT(&vi);
                }
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
}

EncoderFigures GstRtpSender::figures() const {
    // Read before taking the lock: an encoder may hold its own lock while its output passes
    // the probes that take this one.
    gint units = 0;
    if (encoder_)
        g_object_get(encoder_, codec_->bitrateProperty.c_str(), &units, nullptr);
    std::lock_guard lock(figuresMutex_);
    EncoderFigures f = figures_;
    f.targetBitrate = encoder_ ? units * codec_->bitrateUnit : 0;
    // Counted afresh on each read, because old times are pruned only when a frame leaves the
    // encoder; with a stalled encoder the rate falls to 0 instead of sticking at its last value.
    const gint64 now = g_get_monotonic_time();
    f.framesPerSecond =
        static_cast<double>(std::count_if(encodedTimes_.begin(), encodedTimes_.end(),
                                          [&](gint64 t) { return now - t <= G_USEC_PER_SEC; }));
    return f;
}

RtpParameters GstRtpSender::parameters() const {
    RtpParameters p;
    p.degradationPreference = degradationPreference_;
    RtpEncodingParameters e;
    e.active = active_;
    e.maxBitrate = maxBitrate_;
    if (encoder_) {
        gint maxRate = G_MAXINT;
        g_object_get(rate_, "max-rate", &maxRate, nullptr);
        // Without a limit max-rate is G_MAXINT, so the track's own rate is reported.
        e.maxFramerate = std::min(maxRate, track_->framesPerSecond());
        GstCaps* caps = nullptr;
        g_object_get(scaleCaps_, "caps", &caps, nullptr);
        gint width = 0;
        const int source = sourceWidth_;
        if (caps && gst_caps_get_size(caps) == 1 &&
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width) && width > 0 &&
            source > 0) {
            // Derived from the rounded width in force, so it can differ slightly from the request:
            // 1366 scaled by 1.5 runs at 910 and reads back as about 1.501. Unscaled caps carry no
            // width and give 1.0.
            e.scaleResolutionDownBy = static_cast<double>(source) / width;
        } else {
            e.scaleResolutionDownBy = 1.0;
        }
        if (caps)
            gst_caps_unref(caps);
    }
    p.encodings.push_back(e);
    return p;
}

QCoro::Task<bool> GstRtpSender::setParameters(RtpParameters parameters) {
    if (stopped_)
        throw RtcError("sender is closed");
    if (!encoder_ || parameters.encodings.size() != 1 ||
        !knownPreference(parameters.degradationPreference)) {
        co_return false;
    }
    const auto& e = parameters.encodings.front();
    if ((e.maxBitrate && *e.maxBitrate <= 0) || (e.maxFramerate && *e.maxFramerate < 1.0) ||
        (e.scaleResolutionDownBy && *e.scaleResolutionDownBy < 1.0)) {
        co_return false;
    }
    // Everything that can refuse is checked before anything changes, so a refusal leaves
    // the running encoder as it was.
    const bool scaled = e.scaleResolutionDownBy && std::abs(*e.scaleResolutionDownBy - 1.0) > 1e-6;
    // The source size is known only once a frame has arrived; until then a real downscale is
    // refused.
    if (scaled && sourceWidth_ <= 0)
        co_return false;
    if (!applyBitrate(targetBitrate(e.maxBitrate)))
        co_return false;
    maxBitrate_ = e.maxBitrate;
    applyScale(e.scaleResolutionDownBy);
    applyFramerate(e.maxFramerate);
    degradationPreference_ = parameters.degradationPreference;
    active_ = e.active;
    co_return true;
}

void GstRtpSender::followEstimate(double availableBps) {
    // Stored even without an encoder, so that startSending can begin from it.
    estimate_ = availableBps;
    if (!encoder_)
        return;
    const int bitrate = targetBitrate(maxBitrate_);
    gint units = 0;
    g_object_get(encoder_, codec_->bitrateProperty.c_str(), &units, nullptr);
    // Compared in the encoder's own units, so an estimate that rounds to the running rate does not
    // touch the encoder.
    if (units != std::max(1, bitrate / codec_->bitrateUnit) && !applyBitrate(bitrate))
        core::logLine("[rtc] the encoder refused the bit rate of the estimate");
}

// An estimate of 1,234,567 gives 1,049,000 after the share and rounding. One of 50,000 gives
// 42,000, raised to the 100,000 minimum, yet a maxBitrate of 80,000 still brings that down to
// 80,000.
int GstRtpSender::targetBitrate(std::optional<int> maxBitrate) const {
    const int ceiling = maxBitrate.value_or(kDefaultBitrate);
    if (!estimate_)
        return ceiling;
    // Whole kbit/s: vpx keeps its rate in those and reads back the rounded value.
    const int share = static_cast<int>(kEstimateShare * *estimate_ / 1000) * 1000;
    return std::min(ceiling, std::max(kMinTargetBitrate, share));
}

// Every encoder in the table re-reads its bit rate while playing (vpx reconfigures without
// flagging the property as mutable); the read-back confirms it took.
bool GstRtpSender::applyBitrate(int bitrate) {
    const char* property = codec_->bitrateProperty.c_str();
    const int units = std::max(1, bitrate / codec_->bitrateUnit);
    g_object_set(encoder_, property, units, nullptr);
    gint running = 0;
    g_object_get(encoder_, property, &running, nullptr);
    return running == units;
}

bool GstRtpSender::applyFramerate(std::optional<double> framerate) {
    // G_MAXINT lifts the limit; otherwise the rate is rounded to whole frames, so 29.97 becomes
    // 30.
    const int rate = framerate ? std::max(1, static_cast<int>(std::lround(*framerate))) : G_MAXINT;
    g_object_set(rate_, "max-rate", rate, nullptr);
    return true;
}

bool GstRtpSender::applyScale(std::optional<double> scale) {
    if (!scaleCaps_) {
        scale_ = scale;
        return true;
    }
    const bool unscaled = !scale || std::abs(*scale - 1.0) < 1e-6;
    const int width = sourceWidth_;
    const int height = sourceHeight_;
    GstCaps* caps = nullptr;
    if (unscaled) {
        caps = gst_caps_new_empty_simple("video/x-raw");
    } else {
        // Returns before any caps are allocated and leaves scale_ as it was.
        if (width <= 0 || height <= 0)
            return false;
        caps =
            gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, evenAtLeastTwo(width / *scale),
                                "height", G_TYPE_INT, evenAtLeastTwo(height / *scale),
                                "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    }
    GstCaps* current = nullptr;
    g_object_get(scaleCaps_, "caps", &current, nullptr);
    // Setting equal caps again is skipped, which spares the running branch a needless
    // renegotiation.
    if (!current || !gst_caps_is_equal(current, caps))
        g_object_set(scaleCaps_, "caps", caps, nullptr);
    if (current)
        gst_caps_unref(current);
    gst_caps_unref(caps);
    scale_ = scale;
    return true;
}

}  // namespace lumora::rtc::gst
