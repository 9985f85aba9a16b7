/*
 * Bridges one webrtcbin data channel to the program's own channel interface. The open, close and
 * text handlers run on GStreamer's threads, copy what they need out of the signal and post a
 * closure; setState and receive then run from those closures, so state_ is a copy that trails the
 * real channel slightly. send and close decide by that copy. Text that arrives before a message
 * callback is set waits in early_ until onMessage drains it.
 */
#include "rtc/gst/gst_data_channel.h"

#include "core/log.h"
#include "rtc/gst/hand_over.h"

namespace lumora::rtc::gst {

namespace {

DataChannelState fromGst(GstWebRTCDataChannelState s) {
    switch (s) {
        case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
            return DataChannelState::Open;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
            return DataChannelState::Closing;
        case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
            return DataChannelState::Closed;
        default:
            return DataChannelState::Connecting;
    }
}

// Handlers get this record instead of the bare owner, so on a GStreamer thread they reach the
// poster without reading the owner, which the main thread may be destroying. The owner pointer is
// only followed inside posted closures.
struct Handle {
    std::shared_ptr<MainThreadPoster> poster;
    GstDataChannel* owner;
};

// A signal's handle, read on a GStreamer thread; GObject's signal locks order that read
// before the free on the main thread, but ThreadSanitizer cannot see them.
Handle readHandle(gpointer data) {
    takeOver(data);
    Handle copy = *static_cast<const Handle*>(data);
    handOver(data);
    return copy;
}

// Called by GObject when a handler's closure dies, as after the disconnect in the destructor.
// Every connect makes its own Handle, so each is freed once.
void freeHandle(gpointer data, GClosure*) {
    takeOver(data);
    delete static_cast<Handle*>(data);
}

}  // namespace

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel)
    : channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))) {
    gchar* label = nullptr;
    GstWebRTCDataChannelState state{};
    g_object_get(channel_, "label", &label, "ready-state", &state, nullptr);
    label_ = label ? label : "";
    g_free(label);
    state_ = fromGst(state);

    auto connect = [&](const char* signal, GCallback cb) {
        auto* handle = new Handle{binding_.poster(), this};
        // Must come before the connect: a signal may fire on another thread as soon as the handler
        // is in place.
        handOver(handle);
        handlers_.push_back(
            g_signal_connect_data(channel_, signal, cb, handle, freeHandle, GConnectFlags{}));
    };
    auto onStateSignal = +[](GstWebRTCDataChannel* ch, gpointer data) {
        const Handle h = readHandle(data);
        GstWebRTCDataChannelState s{};
        g_object_get(ch, "ready-state", &s, nullptr);
        auto owner = h.owner;
        h.poster->post([owner, s] { owner->setState(fromGst(s)); });
    };
    connect("on-open", G_CALLBACK(onStateSignal));
    connect("on-close", G_CALLBACK(onStateSignal));
    connect("on-error", G_CALLBACK(+[](GstWebRTCDataChannel*, GError* error, gpointer data) {
                core::logLine(std::string("[rtc] data channel error: ") +
                              (error && error->message ? error->message : "unknown"));
                (void)data;
            }));
    connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer data) {
                const Handle h = readHandle(data);
                auto owner = h.owner;
                // The text belongs to the signal and is gone once the handler returns, so the
                // closure carries its own copy.
                h.poster->post([owner, t = std::string(text ? text : "")]() mutable {
                    owner->receive(std::move(t));
                });
            }));
    // "on-message-data" is left unconnected: the channel carries text, and a binary
    // frame is not one of its messages (a peer must not have it taken as a command).
    // The channel may have opened before the handlers were connected.
    g_object_get(channel_, "ready-state", &state, nullptr);
    // Example: the first read gave Connecting, the channel opened, the second read gives Open, so
    // Open is posted. If on-open was caught as well, the later setState finds the state unchanged
    // and does nothing. Posting also keeps this change off webrtcbin's thread, where the
    // constructor may be running.
    if (fromGst(state) != state_) {
        auto s = fromGst(state);
        binding_.post([this, s] { setState(s); });
    }
}

GstDataChannel::~GstDataChannel() {
    // Handlers go while our reference still keeps the channel alive.
    for (gulong id : handlers_) g_signal_handler_disconnect(channel_, id);
    gst_object_unref(channel_);
}

bool GstDataChannel::send(const std::string& text) {
    // Text sent before the channel opens is refused, not queued; the caller has to try again.
    if (state_ != DataChannelState::Open)
        return false;
    GError* error = nullptr;
    const bool ok = gst_webrtc_data_channel_send_string_full(channel_, text.c_str(), &error);
    if (error) {
        core::logLine(std::string("[rtc] data channel send failed: ") + error->message);
        g_error_free(error);
        return false;
    }
    return ok;
}

void GstDataChannel::close() {
    if (state_ == DataChannelState::Closed || state_ == DataChannelState::Closing)
        return;
    // state_ stays as it is here and changes when on-close comes back through setState.
    gst_webrtc_data_channel_close(channel_);
}

void GstDataChannel::onStateChange(std::function<void(DataChannelState)> fn) {
    onState_ = std::move(fn);
}

void GstDataChannel::onMessage(std::function<void(const std::string& text)> fn) {
    onMessage_ = std::move(fn);
    // Messages that came before anyone listened are handed over in order.
    auto early = std::move(early_);
    early_.clear();
    if (onMessage_) {
        // Runs over a local list, so a callback that calls onMessage again does not disturb the
        // loop. With an empty fn the held messages are dropped.
        for (auto& t : early) onMessage_(t);
    }
}

void GstDataChannel::setState(DataChannelState state) {
    if (state == state_)
        return;
    // Stored before the callback runs, so a listener that asks state() sees the new value.
    state_ = state;
    if (onState_)
        onState_(state);
}

void GstDataChannel::receive(std::string text) {
    if (onMessage_) {
        onMessage_(text);
    } else {
        early_.push_back(std::move(text));
    }
}

}  // namespace lumora::rtc::gst
