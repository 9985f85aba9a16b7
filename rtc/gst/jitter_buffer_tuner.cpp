/*
 * Adapts the "latency" property of watched jitter buffers to the traffic they receive. A pad probe
 * on each buffer's sink times the packets on the streaming thread, and a periodic clock callback
 * combines that interval with the element's own statistics and passes both to ReceiveLatency. Two
 * locks split the work: Arrivals has its own mutex for packet timing, while the State mutex guards
 * the list of watched buffers and the stop flag. The probe and the clock callback hold shared
 * pointers to what they use, so either may still run while its creator is being destroyed.
 */
#include "rtc/gst/jitter_buffer_tuner.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include <gst/rtp/gstrtpbuffer.h>

#include "rtc/gst/gst_refs.h"
#include "rtc/gst/receive_latency.h"

namespace lumora::rtc::gst {

namespace {

constexpr GstClockTime kTickNs = 500 * GST_MSECOND;

// What the pad probe measures: arrival of each frame's first packet.
struct Arrivals {
    // Guards the plain fields below; smoothedMs is atomic because figuresOf() reads it without
    // this lock.
    std::mutex mutex;
    bool any = false;
    guint32 rtpTime = 0;
    gint64 frameStartUs = 0;
    double intervalMs = 0;  // smoothed
    std::atomic<unsigned> smoothedMs{0};

    void onPacket(GstBuffer* buffer) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
            return;
        const guint32 ts = gst_rtp_buffer_get_timestamp(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        if (GST_BUFFER_FLAG_IS_SET(buffer, GST_RTP_BUFFER_FLAG_RETRANSMISSION))
            return;  // resent packets come late by design
        const gint64 now = g_get_monotonic_time();
        std::lock_guard lock(mutex);
        // Packets of one frame share an RTP timestamp, so only a changed timestamp starts a new
        // interval. The test is for inequality, so a timestamp that wraps around needs no special
        // case.
        if (any && ts == rtpTime)
            return;
        if (any) {
            const double ms = double(now - frameStartUs) / 1000.0;
            // Zero means no interval yet, so the first one is taken whole. After that each new one
            // weighs an eighth: 33 ms followed by 41 ms gives 28.875 + 5.125 = 34 ms.
            intervalMs = intervalMs == 0 ? ms : 0.875 * intervalMs + 0.125 * ms;
            smoothedMs = unsigned(std::lround(intervalMs));
        }
        any = true;
        rtpTime = ts;
        frameStartUs = now;
    }
};

// Holds the element weakly, so watching never keeps a buffer alive. Copying is deleted because
// GLib tracks a GWeakRef by its address; the list stores unique_ptrs for the same reason.
struct Watched {
    GWeakRef element;
    ReceiveLatency latency;
    std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();

    explicit Watched(GstElement* e, unsigned cleanMs) : latency(cleanMs) {
        g_weak_ref_init(&element, e);
    }
    ~Watched() { g_weak_ref_clear(&element); }
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
};

GstPadProbeReturn onRtp(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* arrivals = static_cast<std::shared_ptr<Arrivals>*>(user)->get();
    // The probe info carries one untyped pointer for both kinds of data, so the type flag decides
    // how it is read.
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        buffer && (info->type & GST_PAD_PROBE_TYPE_BUFFER)) {
        arrivals->onPacket(buffer);
    } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
               list && (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            arrivals->onPacket(gst_buffer_list_get(list, i));
    }
    return GST_PAD_PROBE_OK;
}

// Fields missing from the statistics keep their defaults. The round trip arrives in nanoseconds
// and is cut to whole milliseconds: 45,900,000 becomes 45.
ReceiveFigures figuresOf(GstElement* buffer, const Arrivals& arrivals) {
    ReceiveFigures f;
    GstStructure* stats = nullptr;
    g_object_get(buffer, "stats", &stats, nullptr);
    const StructurePtr owned(stats);
    if (stats) {
        guint64 value = 0;
        if (gst_structure_get_uint64(stats, "num-lost", &value))
            f.lost = value;
        if (gst_structure_get_uint64(stats, "rtx-count", &value))
            f.rtxRequests = value;
        if (gst_structure_get_uint64(stats, "rtx-rtt", &value))
            f.rtxRoundTripMs = unsigned(value / GST_MSECOND);
    }
    f.frameIntervalMs = arrivals.smoothedMs;
    return f;
}

}  // namespace

struct JitterBufferTuner::State {
    std::mutex mutex;
    bool stopped = false;
    unsigned cleanMs;
    std::vector<std::unique_ptr<Watched>> watched;

    explicit State(unsigned ms) : cleanMs(ms) {}

    void tick() {
        std::lock_guard lock(mutex);
        if (stopped)
            return;
        const gint64 now = g_get_monotonic_time();
        for (auto it = watched.begin(); it != watched.end();) {
            // Yields a strong reference, or null once the element is gone; that entry is then
            // dropped. ElementPtr releases the reference at the end of the pass.
            auto* element = static_cast<GstElement*>(g_weak_ref_get(&(*it)->element));
            if (!element) {
                it = watched.erase(it);
                continue;
            }
            const ElementPtr held(element);
            const unsigned before = (*it)->latency.current();
            const unsigned ms = (*it)->latency.update(figuresOf(element, *(*it)->arrivals), now);
            if (ms != before)
                g_object_set(element, "latency", ms, nullptr);
            ++it;
        }
    }
};

JitterBufferTuner::JitterBufferTuner(unsigned cleanMs) : state_(std::make_shared<State>(cleanMs)) {
    GstClock* clock = gst_system_clock_obtain();
    tick_ = gst_clock_new_periodic_id(clock, gst_clock_get_time(clock) + kTickNs, kTickNs);
    gst_object_unref(clock);
    gst_clock_id_wait_async(
        tick_,
        +[](GstClock*, GstClockTime, GstClockID, gpointer user) -> gboolean {
            static_cast<std::shared_ptr<State>*>(user)->get()->tick();
            // The callback owns a heap-allocated shared_ptr, freed by the destroy function below,
            // so State outlives the tuner if a tick is still under way.
            return TRUE;
        },
        new std::shared_ptr<State>(state_),
        +[](gpointer user) { delete static_cast<std::shared_ptr<State>*>(user); });
}

JitterBufferTuner::~JitterBufferTuner() {
    stop();
}

void JitterBufferTuner::watch(GstElement* jitterBuffer) {
    // The 0 is provisional: cleanMs may be read only under the lock, which is taken after the
    // probe is installed.
    auto watched = std::make_unique<Watched>(jitterBuffer, 0);
    if (PadPtr sink(gst_element_get_static_pad(jitterBuffer, "sink")); sink) {
        gst_pad_add_probe(
            sink.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            onRtp, new std::shared_ptr<Arrivals>(watched->arrivals),
            +[](gpointer user) { delete static_cast<std::shared_ptr<Arrivals>*>(user); });
    }
    std::lock_guard lock(state_->mutex);
    if (state_->stopped)
        return;
    watched->latency = ReceiveLatency(state_->cleanMs);
    state_->watched.push_back(std::move(watched));
}

void JitterBufferTuner::setCleanLatency(unsigned ms) {
    std::lock_guard lock(state_->mutex);
    state_->cleanMs = ms;
    for (auto& w : state_->watched) w->latency = ReceiveLatency(ms);
}

unsigned JitterBufferTuner::longestLatency() const {
    std::lock_guard lock(state_->mutex);
    // Starts from the clean latency, which is therefore the lower bound and the answer when
    // nothing is watched.
    unsigned longest = state_->cleanMs;
    for (const auto& w : state_->watched) longest = std::max(longest, w->latency.current());
    return longest;
}

void JitterBufferTuner::stop() {
    // A null tick_ makes repeated calls harmless, such as the destructor's after an explicit stop.
    if (!tick_)
        return;
    gst_clock_id_unschedule(tick_);
    gst_clock_id_unref(tick_);
    tick_ = nullptr;
    // Taking the lock waits out a tick in progress; one that starts later sees the flag and
    // returns, and watch() adds nothing more.
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->watched.clear();
}

}  // namespace lumora::rtc::gst
