/*
 * Runs one WebRTC connection on a GStreamer pipeline that holds a webrtcbin. create() builds the
 * pipeline and hooks its signals, whose callbacks mostly pack their arguments and post them to the
 * main thread, where deliverCandidate() and setState() pass them to the caller's handlers.
 * Descriptions and statistics go the other way: request() emits a signal with a promise and the
 * coroutine waits for the reply. A track is added before the offer, but its encoder starts only
 * when an answer is set. Incoming media is wired up in onPadAdded() on a streaming thread, so
 * remoteTracks_ is guarded by a mutex. close() ends all of this in a fixed order and is also what
 * the destructor runs.
 */
#include "rtc/gst/gst_peer_connection.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include <gst/app/gstappsink.h>

#include "core/log.h"
#include "core/random.h"
#include "rtc/gst/gst_media_stream.h"
#include "rtc/gst/ice_server_uri.h"
#include "rtc/gst/pipeline_bus.h"
#include "rtc/gst/rtx_sdp.h"
#include "rtc/gst/stats_translator.h"
#include "rtc/gst/twcc_sdp.h"
#include "rtc/gst/video_codec_table.h"

namespace lumora::rtc::gst {

namespace {

// Interactive use: a short jitter buffer; loopback and LAN need far less than the 200 ms default.
constexpr guint kJitterBufferMs = 50;

// The default branch covers webrtcbin's own "new" state as well as any value not listed.
PeerConnectionState fromGst(GstWebRTCPeerConnectionState s) {
    switch (s) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
            return PeerConnectionState::Connecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            return PeerConnectionState::Connected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
            return PeerConnectionState::Disconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            return PeerConnectionState::Failed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            return PeerConnectionState::Closed;
        default:
            return PeerConnectionState::New;
    }
}

// The a=mid values in m-line order.
std::vector<std::string> midsOf(const std::string& sdp) {
    std::vector<std::string> mids;
    std::istringstream in(sdp);
    std::string line;
    int section = -1;
    while (std::getline(in, line)) {
        // SDP lines end in CRLF and getline cuts only at the LF, so the CR would otherwise become
        // part of the mid.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            ++section;
            // Every section gets an entry, even one without a mid, so an index here stays equal to
            // the m-line index. Sections with mids "a", none and "c" give {"a", "", "c"}.
            mids.emplace_back();
        } else if (section >= 0 && line.rfind("a=mid:", 0) == 0) {
            mids[section] = line.substr(6);
        }
    }
    return mids;
}

// The codec the answer picked for the first video section: its first payload type.
std::optional<std::pair<std::string, int>> answeredVideoCodec(const std::string& sdp) {
    std::istringstream in(sdp);
    std::string line;
    bool inVideo = false;
    std::string first;
    // Video codecs use a 90000 Hz RTP clock. Group 1 is the payload type, group 2 the codec name.
    static const std::regex rtpmap(R"(^a=rtpmap:(\d+) ([\w-]+)/90000)", std::regex::icase);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            // The next m-line ends the chosen section, so an rtpmap of a later section cannot
            // match by accident.
            if (inVideo)
                break;
            inVideo = line.rfind("m=video ", 0) == 0;
            if (inVideo) {
                std::istringstream m(line);
                std::string media, port, proto;
                m >> media >> port >> proto >> first;
                // Port 0 marks a rejected section; the search then goes on to the next video
                // section.
                if (port == "0")
                    inVideo = false;
            }
            continue;
        }
        std::smatch match;
        // Only the rtpmap of the first listed payload type counts. With "m=video 9
        // UDP/TLS/RTP/SAVPF 96 97", the line "a=rtpmap:97 VP9/90000" is passed over and
        // "a=rtpmap:96 VP8/90000" gives {"VP8", 96}.
        if (inVideo && std::regex_search(line, match, rtpmap) && match[1] == first) {
            return std::make_pair(match[2].str(), std::stoi(first));
        }
    }
    return std::nullopt;
}

// Regular reports ten times a second instead of RTP's 5-second minimum. The sender's loss and
// round-trip figures are only as fresh as the last report, and AVPF allows one early report
// (a retransmission or key-frame request, congestion feedback) per regular interval: a
// request that misses it waits for the next regular one, and a retransmission that comes
// later than the jitter buffer's short latency is lost anyway. About 8 kbit/s each way.
constexpr guint64 kRtcpIntervalNs = 100'000'000;

// The id the payloader writes transport-wide sequence numbers under.
constexpr int kTwccExtensionId = 1;

// Throws for any other word. setDescription() calls this before it allocates or changes anything,
// so a bad type leaves the connection as it was.
GstWebRTCSDPType sdpType(const std::string& type) {
    if (type == "offer")
        return GST_WEBRTC_SDP_TYPE_OFFER;
    if (type == "answer")
        return GST_WEBRTC_SDP_TYPE_ANSWER;
    if (type == "pranswer")
        return GST_WEBRTC_SDP_TYPE_PRANSWER;
    if (type == "rollback")
        return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    throw RtcError("unknown description type: " + type);
}

}  // namespace

GstPeerConnection::GstPeerConnection() = default;

// Once the object exists, a throw destroys it and so runs close(), which therefore has to cope
// with a half-built connection: webrtc_ or tuner_ may still be null.
std::shared_ptr<GstPeerConnection> GstPeerConnection::create(
    const RtcConfiguration& configuration) {
    ensureGstInitialized();
    if (!configuration.sdpSemantics.empty() && configuration.sdpSemantics != "unified-plan") {
        throw RtcError("only unified-plan is supported");
    }
    if (configuration.iceTransportPolicy != "all" && configuration.iceTransportPolicy != "relay") {
        throw RtcError("unknown ICE transport policy: " + configuration.iceTransportPolicy);
    }
    // Worked out before any element is made, so a server list that cannot be used leaves nothing
    // to tear down.
    const IceServerUris uris = toIceServerUris(configuration.iceServers);
    auto pc = std::shared_ptr<GstPeerConnection>(new GstPeerConnection);
    pc->pipeline_ = gst_pipeline_new(nullptr);
    pc->webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pc->webrtc_)
        throw RtcError("webrtcbin is not available");
    // The latency set here and the one handed to the tuner below are the same constant;
    // setReceiveLatency() later changes both together.
    g_object_set(pc->webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 kJitterBufferMs, "ice-transport-policy",
                 configuration.iceTransportPolicy == "relay" ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                                             : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 nullptr);
    if (uris.stun)
        g_object_set(pc->webrtc_, "stun-server", uris.stun->c_str(), nullptr);
    // No UPnP port mapping on the user's router (browsers do not do it either).
    GObject* ice = nullptr;
    g_object_get(pc->webrtc_, "ice-agent", &ice, nullptr);
    // Each property is looked up before it is used, because the ICE object and its agent depend on
    // the installed plugins and GObject warns about unknown names. Both getters return a
    // reference, hence the unrefs.
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
            g_object_set(agent, "upnp", FALSE, nullptr);
        }
        if (agent)
            g_object_unref(agent);
    }
    if (ice)
        gst_object_unref(ice);
    // webrtcbin 1.22 turns retransmission requests on only for streams whose SSRC the remote
    // description announced, and neither our offers nor our answers announce one: without
    // this the receiver never asks for a lost packet again. Only for gaps, though: asking for
    // the next packet once it is overdue, the buffer gives up on it after its short latency,
    // and a key frame that takes longer to encode is then thrown away when it comes (asking
    // for another key frame, which takes as long).
    // Each buffer's latency then follows the link (JitterBufferTuner).
    pc->tuner_ = std::make_unique<JitterBufferTuner>(kJitterBufferMs);
    if (ElementPtr rtpbin(gst_bin_get_by_name(GST_BIN(pc->webrtc_), "rtpbin")); rtpbin) {
        // The callback holds a bare pointer to the tuner. That works because close() brings the
        // pipeline down while tuner_ still exists.
        g_signal_connect(
            rtpbin.get(), "new-jitterbuffer",
            G_CALLBACK(+[](GstElement*, GstElement* buffer, guint, guint, gpointer user) {
                g_object_set(buffer, "do-retransmission", TRUE, "rtx-next-seqnum", FALSE, nullptr);
                static_cast<JitterBufferTuner*>(user)->watch(buffer);
            }),
            pc->tuner_.get());
    }
    // The pipeline owns the element from here on, so webrtc_ is a borrowed pointer and close()
    // unrefs only pipeline_.
    gst_bin_add(GST_BIN(pc->pipeline_), pc->webrtc_);
    pc->addTurnServers(configuration);

    // Callbacks get a bare pointer so that the connection does not keep itself alive. The handler
    // ids are kept for close() to disconnect before the element goes away.
    GstPeerConnection* self = pc.get();
    auto connect = [&](const char* signal, GCallback cb) {
        self->handlers_.push_back(g_signal_connect(self->webrtc_, signal, cb, self));
    };
    connect("on-ice-candidate",
            G_CALLBACK(+[](GstElement*, guint mline, gchar* text, gpointer user) {
                auto* conn = static_cast<GstPeerConnection*>(user);
                // The text belongs to the signal emission, so it is copied into a string before
                // the post.
                conn->binding_.post([conn, mline, t = std::string(text ? text : "")] {
                    IceCandidate c;
                    // webrtcbin writes "candidate:..." or "a=candidate:..."; the W3C form has no
                    // "a=".
                    c.candidate = t.rfind("a=", 0) == 0 ? t.substr(2) : t;
                    c.sdpMLineIndex = static_cast<int>(mline);
                    conn->deliverCandidate(std::move(c));
                });
            }));
    connect("notify::ice-gathering-state",
            G_CALLBACK(+[](GstElement* e, GParamSpec*, gpointer user) {
                GstWebRTCICEGatheringState s{};
                g_object_get(e, "ice-gathering-state", &s, nullptr);
                // Only completion matters here. The empty candidate posted below takes the same
                // route as real ones, so it is also held back while a local description is being
                // set and cannot overtake them.
                if (s != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                    return;
                auto* conn = static_cast<GstPeerConnection*>(user);
                conn->binding_.post(
                    [conn] { conn->deliverCandidate(IceCandidate{}); });  // end of candidates
            }));
    connect("notify::connection-state", G_CALLBACK(+[](GstElement* e, GParamSpec*, gpointer user) {
                GstWebRTCPeerConnectionState s{};
                g_object_get(e, "connection-state", &s, nullptr);
                // The state is read on the signal's thread and travels by value. Two notifications
                // may carry the same state; setState() drops the repeat.
                auto* conn = static_cast<GstPeerConnection*>(user);
                conn->binding_.post([conn, s] { conn->setState(fromGst(s)); });
            }));
    connect("on-data-channel",
            G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer user) {
                auto* conn = static_cast<GstPeerConnection*>(user);
                // Wrapped here so webrtcbin's early open and messages are not missed.
                auto wrapped = std::make_shared<GstDataChannel>(channel);
                conn->binding_.post([conn, wrapped] {
                    if (conn->onDataChannel_ && !conn->closed_)
                        conn->onDataChannel_(wrapped);
                });
            }));
    // Transceivers webrtcbin makes for a remote offer ask for retransmissions too.
    connect("on-new-transceiver",
            G_CALLBACK(+[](GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
                g_object_set(transceiver, "do-nack", TRUE, nullptr);
            }));
    connect("pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer user) {
                static_cast<GstPeerConnection*>(user)->onPadAdded(pad);
            }));
    // This signal reports elements at any depth, which catches the RTP sessions that rtpbin
    // creates later inside webrtcbin. The callback uses no connection pointer, so its id is not
    // kept in handlers_.
    g_signal_connect(pc->pipeline_, "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                         GstElementFactory* f = gst_element_get_factory(element);
                         // Matched by factory, because the instance name is generated. An element
                         // made without a factory has none, hence the null check.
                         if (f && g_str_equal(GST_OBJECT_NAME(f), "rtpsession"))
                             g_object_set(element, "rtcp-min-interval", kRtcpIntervalNs, nullptr);
                     }),
                     nullptr);
    handleBusInline(pc->pipeline_, "peer connection");
    // Offers made before PLAYING come out empty, so the connection plays from the start.
    if (gst_element_set_state(pc->pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        pc->close();
        throw RtcError("peer connection did not start");
    }
    return pc;
}

// Covers a connection dropped without close(); after an explicit close() this returns at once.
GstPeerConnection::~GstPeerConnection() {
    close();
}

// Only adds servers: those given earlier stay. A server that webrtcbin refuses is logged and the
// rest are still tried.
void GstPeerConnection::addTurnServers(const RtcConfiguration& configuration) {
    // The loop binds to a data member of the returned value, which keeps the whole value alive
    // until the loop ends. An accessor function in place of the member would not do that before
    // C++23.
    for (const auto& uri : toIceServerUris(configuration.iceServers).turn) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &ok);
        if (!ok)
            core::logLine("[rtc] TURN server refused");  // the URI holds the credential
    }
}

// The property is webrtcbin's own setting, while the tuner adjusts the buffers it watches, so both
// have to learn the new value.
void GstPeerConnection::setReceiveLatency(unsigned ms) {
    throwIfClosed();
    g_object_set(webrtc_, "latency", ms, nullptr);
    tuner_->setCleanLatency(ms);
}

// Guards every use of webrtc_, which is null after close(). In a coroutine the exception reaches
// the caller at its co_await.
void GstPeerConnection::throwIfClosed() const {
    if (closed_)
        throw RtcError("peer connection is closed");
}

// Sends one promise-taking signal to webrtcbin and waits for the reply without blocking the main
// thread.
QCoro::Task<StructurePtr> GstPeerConnection::request(const char* signal,
                                                     GstWebRTCSessionDescription* description) {
    auto waiter = PromiseWaiter::create();
    // Finished requests leave expired entries behind; clearing them here keeps the list from
    // growing with every statistics read.
    waiters_.erase(
        std::remove_if(waiters_.begin(), waiters_.end(), [](auto& w) { return w.expired(); }),
        waiters_.end());
    // Registered before the signal goes out, so close() can cancel it from the first moment. The
    // list holds it weakly: the coroutine owns the waiter.
    waiters_.push_back(waiter);
    GstPromise* promise = waiter->makePromise();
    if (description) {
        g_signal_emit_by_name(webrtc_, signal, description, promise);
    } else {
        // The null fills the signal's first argument: the options for an offer or answer, or the
        // pad for "get-stats", where null asks about the whole connection.
        g_signal_emit_by_name(webrtc_, signal, nullptr, promise);
    }
    // webrtcbin keeps its own reference while the work is pending, so this one can go right away.
    gst_promise_unref(promise);
    // Nothing after the wait touches a member, as the connection may have been closed and
    // destroyed meanwhile.
    co_return co_await *waiter;
}

// Shared by offers and answers: `field` names the entry in webrtcbin's reply, `type` is the word
// put in the result.
QCoro::Task<SessionDescription> GstPeerConnection::create(const char* signal, const char* field,
                                                          const char* type) {
    throwIfClosed();
    StructurePtr reply = co_await request(signal, nullptr);
    GstWebRTCSessionDescription* description = nullptr;
    // An error reply carries no such field and ends up in the throw below. On success the getter
    // returns a copy, which is freed further down.
    if (!reply ||
        !gst_structure_get(reply.get(), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                           nullptr) ||
        !description) {
        throw RtcError(std::string(signal) + " gave no description");
    }
    gchar* text = gst_sdp_message_as_text(description->sdp);
    SessionDescription out{type, text};
    g_free(text);
    gst_webrtc_session_description_free(description);
    co_return out;
}

// The caller receives the rewritten text, not webrtcbin's own, and that is what it should pass to
// setLocalDescription().
QCoro::Task<SessionDescription> GstPeerConnection::createOffer() {
    SessionDescription offer = co_await create("create-offer", "offer", "offer");
    offer.sdp = offerWithRtx(offer.sdp);
    co_return offer;
}

QCoro::Task<SessionDescription> GstPeerConnection::createAnswer() {
    const std::string offer = remoteOffer_;  // `this` may be gone when the answer comes
    SessionDescription answer = co_await create("create-answer", "answer", "answer");
    answer.sdp = answerWithTwcc(offer, std::move(answer.sdp));
    co_return answer;
}

// Common path for both sides. The parsed message lives until webrtcbin has replied, and the mids
// of a remote description are stored only after it was accepted.
QCoro::Task<void> GstPeerConnection::setDescription(const char* signal,
                                                    SessionDescription description, bool remote) {
    throwIfClosed();
    const GstWebRTCSDPType type = sdpType(description.type);
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                     static_cast<guint>(description.sdp.size()),
                                     sdp) != GST_SDP_OK) {
        gst_sdp_message_free(sdp);
        throw RtcError("unreadable session description");
    }
    // Takes over the parsed message, so freeing the description later frees both.
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, sdp);
    if (!remote) {
        // Set before the request, since candidates can turn up as soon as webrtcbin applies the
        // description. The mids are needed early for the same reason: deliverCandidate() reads
        // them.
        settingLocal_ = true;
        localMids_ = midsOf(description.sdp);
    }
    // Runs after the caller's continuation: held candidates go out behind the description.
    auto release = [this, remote] {
        if (remote)
            return;
        binding_.post([this] {
            // Cleared before the loop, or deliverCandidate() would put each candidate straight
            // back on hold.
            settingLocal_ = false;
            // The list is moved out first because a handler may start another
            // setLocalDescription(); candidates not yet delivered then go into the emptied member
            // while this loop walks its own copy.
            auto held = std::move(heldCandidates_);
            heldCandidates_.clear();
            for (auto& c : held) deliverCandidate(std::move(c));
        });
    };
    // Closing cancels the request, and the connection may be destroyed by the time this
    // resumes: only the shared poster says whether `this` may still be touched.
    const std::shared_ptr<MainThreadPoster> poster = binding_.poster();
    StructurePtr reply;
    try {
        reply = co_await request(signal, desc);
    } catch (...) {
        gst_webrtc_session_description_free(desc);
        // A failed description must end the hold too, otherwise later candidates would never go
        // out.
        if (poster->attached())
            release();
        throw;
    }
    gst_webrtc_session_description_free(desc);
    release();
    if (remote) {
        remoteMids_ = midsOf(description.sdp);
        if (type == GST_WEBRTC_SDP_TYPE_OFFER)
            remoteOffer_ = description.sdp;
    }
    // Applies to an answer set on either side. A provisional answer starts nothing.
    if (type == GST_WEBRTC_SDP_TYPE_ANSWER)
        startSenders(description.sdp);
}

QCoro::Task<void> GstPeerConnection::setLocalDescription(SessionDescription description) {
    return setDescription("set-local-description", std::move(description), false);
}

QCoro::Task<void> GstPeerConnection::setRemoteDescription(SessionDescription description) {
    return setDescription("set-remote-description", std::move(description), true);
}

void GstPeerConnection::startSenders(const std::string& answerSdp) {
    // The offer lists every codec; only the answer says which one the encoder must produce.
    const auto chosen = answeredVideoCodec(answerSdp);
    for (auto& sender : senders_) {
        // A sender that already runs keeps its codec and payload type when a later answer arrives.
        if (sender->sending())
            continue;
        // All idle senders get the same codec and payload type, for example VP8 with 96. If the
        // answer has no video or names a codec outside the table, they stay idle and the next
        // answer tries again.
        const VideoCodecEntry* codec = chosen ? findVideoCodec(chosen->first) : nullptr;
        if (!codec || !sender->startSending(*codec, chosen->second)) {
            core::logLine("[rtc] no usable video codec in the answer");
        }
    }
}

// The m-line index wins over the mid, and with neither the candidate goes to section 0. A mid can
// be resolved only after a remote description was set: with remoteMids_ {"video", "data"}, "data"
// becomes 1, while an empty list makes it throw.
QCoro::Task<void> GstPeerConnection::addIceCandidate(IceCandidate candidate) {
    throwIfClosed();
    if (candidate.candidate.empty())
        co_return;  // end of candidates: nothing to tell libnice
    guint mline = 0;
    if (candidate.sdpMLineIndex) {
        mline = static_cast<guint>(*candidate.sdpMLineIndex);
    } else if (candidate.sdpMid) {
        auto it = std::find(remoteMids_.begin(), remoteMids_.end(), *candidate.sdpMid);
        if (it == remoteMids_.end())
            throw RtcError("candidate for an unknown section");
        mline = static_cast<guint>(it - remoteMids_.begin());
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", mline, candidate.candidate.c_str());
    co_return;
}

std::shared_ptr<RtpSender> GstPeerConnection::addTrack(std::shared_ptr<MediaStreamTrack> track,
                                                       std::shared_ptr<MediaStream> stream) {
    throwIfClosed();
    // The cast yields null for a null track as well as for one of another kind, such as a remote
    // track.
    auto source = std::dynamic_pointer_cast<LocalVideoTrack>(track);
    if (!source)
        throw RtcError("only this engine's local video tracks can be sent");
    // Requesting the pad also gives it a transceiver, which is fetched and configured below.
    PadPtr pad(gst_element_request_pad_simple(webrtc_, "sink_%u"));
    if (!pad)
        throw RtcError("no sink pad for the track");
    // Announces the stream id in the SDP, so the other side can tell which stream the track
    // belongs to.
    if (stream)
        g_object_set(pad.get(), "msid", stream->id().c_str(), nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad.get(), "transceiver", &transceiver, nullptr);
    CapsPtr caps(gst_caps_from_string(codecPreferenceCaps().c_str()));
    // Changes the caps in place, so it has to come before they are handed to the transceiver.
    addTwccExtension(caps.get(), kTwccExtensionId);
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack",
                 TRUE, "codec-preferences", caps.get(), nullptr);
    gst_object_unref(transceiver);
    // The sender is idle for now; startSenders() gives it a codec once an answer is set.
    auto sender = std::make_shared<GstRtpSender>(source, pipeline_, pad.get());
    senders_.push_back(sender);
    return sender;
}

// Returns a snapshot: tracks added later do not appear in it, but the senders themselves are
// shared.
std::vector<std::shared_ptr<RtpSender>> GstPeerConnection::getSenders() const {
    return {senders_.begin(), senders_.end()};
}

std::shared_ptr<DataChannel> GstPeerConnection::createDataChannel(const std::string& label,
                                                                  DataChannelInit init) {
    throwIfClosed();
    if (init.maxRetransmits && init.maxPacketLifeTime) {
        throw RtcError("maxRetransmits and maxPacketLifeTime exclude each other");
    }
    GstStructure* options =
        gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, init.ordered ? TRUE : FALSE,
                          "negotiated", G_TYPE_BOOLEAN, init.negotiated ? TRUE : FALSE, "protocol",
                          G_TYPE_STRING, init.protocol.c_str(), nullptr);
    // Limits and id go in only when the caller gave them, which leaves webrtcbin's defaults in
    // force otherwise.
    if (init.maxRetransmits)
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, *init.maxRetransmits, nullptr);
    if (init.maxPacketLifeTime) {
        gst_structure_set(options, "max-packet-lifetime", G_TYPE_INT, *init.maxPacketLifeTime,
                          nullptr);
    }
    if (init.id)
        gst_structure_set(options, "id", G_TYPE_INT, *init.id, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), options, &channel);
    gst_structure_free(options);
    if (!channel)
        throw RtcError("data channel could not be created");
    auto wrapped = std::make_shared<GstDataChannel>(channel);
    // Gives up the reference the signal returned. The on-data-channel callback has none to give,
    // so the wrapper must not count on its creator's reference.
    gst_object_unref(channel);
    return wrapped;
}

// Returns false when the server list cannot be turned into URIs. A single server refused by
// webrtcbin is only logged and the result is still true; a closed connection throws.
bool GstPeerConnection::setConfiguration(RtcConfiguration configuration) {
    throwIfClosed();
    try {
        addTurnServers(configuration);
    } catch (const RtcError& e) {
        core::logLine(std::string("[rtc] configuration refused: ") + e.what());
        return false;
    }
    return true;
}

QCoro::Task<nlohmann::json> GstPeerConnection::getNativeStats() {
    throwIfClosed();
    StructurePtr reply = co_await request("get-stats", nullptr);
    // A missing reply becomes an empty object, so getStats() can iterate over it without a special
    // case.
    co_return reply ? structureToJson(reply.get()) : nlohmann::json::object();
}

QCoro::Task<std::vector<StatsReport>> GstPeerConnection::getStats() {
    nlohmann::json native = co_await getNativeStats();
    StatsExtras extras;
    // Adding this offset to a monotonic time gives wall-clock time, both in microseconds. With a
    // real time of 1,000,000,000 and a monotonic time of 5,000,000 it is 995,000,000, so monotonic
    // 6,000,000 maps to 1,001,000,000.
    extras.wallClockOffsetUs = g_get_real_time() - g_get_monotonic_time();
    // Bundled: one transport, so one pair carries the feedback of the whole connection.
    for (const auto& [id, entry] : native.items()) {
        if (entry.is_object() && entry.contains("gst-twcc-stats")) {
            extras.availableOutgoingBps =
                bandwidth_.update(entry["gst-twcc-stats"], g_get_monotonic_time());
            break;
        }
    }
    // As often as statistics are read: the device's screen sender reads once a second.
    if (extras.availableOutgoingBps) {
        // Each sender is given the whole estimate, not a share of it. Without an estimate the
        // senders are left as they are.
        for (const auto& sender : senders_) sender->followEstimate(*extras.availableOutgoingBps);
    }
    for (const auto& sender : senders_) extras.senders.push_back(sender->figures());
    {
        // onPadAdded() may be appending on a streaming thread. The block ends the lock before the
        // translation starts.
        std::lock_guard lock(remoteMutex_);
        for (const auto& track : remoteTracks_) extras.receivers.push_back(track->figures());
    }
    co_return translateStats(native, extras);
}

void GstPeerConnection::close() {
    if (closed_)
        return;
    // Set before anything else, so that a continuation resumed by the cancelling below meets
    // throwIfClosed() instead of starting a new request.
    closed_ = true;
    // Written directly and not through setState(), so a local close does not call the state
    // handler.
    state_ = PeerConnectionState::Closed;
    for (auto& w : waiters_) {
        if (auto waiter = w.lock())
            waiter->cancel("peer connection is closed");
    }
    waiters_.clear();
    for (auto& sender : senders_) sender->stop();
    // Posted callbacks carry a bare `this`, so the poster is cut off before the object can go. A
    // suspended setDescription() also reads this to learn that it must not touch the connection.
    binding_.poster()->detach();
    if (webrtc_) {
        // Has to happen while the pipeline still keeps webrtc_ alive.
        for (gulong id : handlers_) g_signal_handler_disconnect(webrtc_, id);
    }
    handlers_.clear();
    if (pipeline_) {
        // Going to NULL waits for the streaming threads. It must not happen under remoteMutex_:
        // onPadAdded() takes that lock on such a thread, and the two would wait for each other.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    if (tuner_)
        tuner_->stop();
    pipeline_ = nullptr;
    webrtc_ = nullptr;
    std::lock_guard lock(remoteMutex_);
    for (auto& track : remoteTracks_) track->stop();
}

// Main thread only, since it uses the hold flag and list without a lock.
void GstPeerConnection::deliverCandidate(IceCandidate candidate) {
    if (closed_)
        return;
    if (settingLocal_) {
        heldCandidates_.push_back(std::move(candidate));
        return;
    }
    // webrtcbin reports only the index, so the mid is looked up: with localMids_ {"0", "1"}, index
    // 1 gets "1". An index beyond the list goes out without a mid, and the end marker, having no
    // index, passes unchanged.
    if (candidate.sdpMLineIndex && !candidate.sdpMid &&
        static_cast<std::size_t>(*candidate.sdpMLineIndex) < localMids_.size()) {
        candidate.sdpMid = localMids_[*candidate.sdpMLineIndex];
    }
    if (onIce_)
        onIce_(candidate);
}

void GstPeerConnection::setState(PeerConnectionState state) {
    if (closed_ || state == state_)
        return;
    // Stored before the handler runs, so connectionState() already agrees with what the handler is
    // told.
    state_ = state;
    if (onState_)
        onState_(state);
}

// Builds the decoding branch for one remote stream, on the streaming thread that raised the
// signal. Only the final announcement is posted to the main thread.
void GstPeerConnection::onPadAdded(GstPad* pad) {
    // The sink pads requested by addTrack() raise this signal too.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    CapsPtr caps(gst_pad_get_current_caps(pad));
    // A pad without negotiated caps can still say what it could carry.
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure* s =
        caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const char* name = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    const VideoCodecEntry* codec = name ? findVideoCodec(name) : nullptr;
    if (!codec) {
        core::logLine(std::string("[rtc] remote stream with unsupported codec: ") +
                      (name ? name : "none"));
        return;
    }
    // Zero lifts the queue's limits on buffers and time; its byte limit stays. The appsink does
    // not wait for the clock and keeps just the newest frame, so a slow reader skips frames and
    // does not fall behind.
    const std::string description = "queue max-size-buffers=0 max-size-time=0 ! " +
                                    codec->depayloader + " ! " + codec->decoder +
                                    " ! videoconvert ! video/x-raw,format=BGRx ! "
                                    "appsink name=sink sync=false max-buffers=1 drop=true";
    GError* error = nullptr;
    // TRUE exposes the queue's unlinked input as a pad of the bin, which is linked further down
    // under the name "sink". The appsink found by name is a different "sink": an element inside
    // the bin.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) {
        core::logLine(std::string("[rtc] decoder branch: ") + error->message);
        g_error_free(error);
        // The parser can report an error and still return a partly built bin.
        if (bin)
            gst_object_unref(bin);
        return;
    }
    auto track = std::make_shared<RemoteVideoTrack>(core::uuidV4());
    track->setMimeType(codec->mimeType);
    ElementPtr sink(gst_bin_get_by_name(GST_BIN(bin), "sink"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer user) {
        // The pull gives null at end of stream or once the sink has stopped.
        SamplePtr sample(gst_app_sink_pull_sample(appsink));
        if (sample)
            static_cast<RemoteVideoTrack*>(user)->pushFrame(sample.get());
        return GST_FLOW_OK;
    };
    // The connection keeps the track until its pipeline has stopped.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, track.get(), nullptr);
    {
        std::lock_guard lock(remoteMutex_);
        // Stored before the branch can run, so the bare pointer in the callbacks has an owner from
        // the first frame.
        remoteTracks_.push_back(track);
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    // A bin added to a running pipeline does not take on its state by itself. It is started before
    // linking, so the first packets do not meet an inactive pad.
    gst_element_sync_state_with_parent(bin);
    PadPtr sinkPad(gst_element_get_static_pad(bin, "sink"));
    if (gst_pad_link(pad, sinkPad.get()) != GST_PAD_LINK_OK) {
        core::logLine("[rtc] remote stream could not be linked");
        return;
    }
    // Each remote track gets a stream of its own with a fresh id; the id announced by the sender
    // is not used.
    auto stream = std::make_shared<GstMediaStream>(
        core::uuidV4(), std::vector<std::shared_ptr<MediaStreamTrack>>{track});
    binding_.post([this, track, stream] {
        if (onTrack_ && !closed_)
            onTrack_(track, stream);
    });
}

}  // namespace lumora::rtc::gst
