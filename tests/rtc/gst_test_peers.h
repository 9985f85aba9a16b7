#pragma once
// Two GStreamer peers in one process on loopback, wired offerer -> answerer with trickle ICE,
// plus small waits for the tests of the GStreamer engine.

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/detached.h"
#include "rtc/gst/gst_engine.h"

namespace lumora::rtc::gst::testing {

// Runs the event loop until pred holds or the time is up; returns pred's last value.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Whether the task ends in RtcError (QCoro::waitFor never returns from a task that throws).
template <typename T>
bool failsWithRtcError(QCoro::Task<T> task) {
    auto run = [](QCoro::Task<T> t) -> QCoro::Task<bool> {
        try {
            co_await std::move(t);
        } catch (const RtcError&) {
            co_return true;
        }
        co_return false;
    };
    return QCoro::waitFor(run(std::move(task)));
}

// The task's result; a failure it throws fails the test (and gives T{}) instead of hanging.
template <typename T>
T awaitOrFail(QCoro::Task<T> task) {
    auto run = [](QCoro::Task<T> t) -> QCoro::Task<T> {
        try {
            co_return co_await std::move(t);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "task failed: " << e.what();
        }
        co_return T{};
    };
    return QCoro::waitFor(run(std::move(task)));
}

inline void runFor(int ms) {
    waitUntil([] { return false; }, ms);
}

// The payload type the SDP's rtpmap gives the encoding, or "" if it has none.
inline std::string payloadOf(const std::string& sdp, const std::string& encoding) {
    std::smatch m;
    if (std::regex_search(sdp, m, std::regex("a=rtpmap:(\\d+) " + encoding + "/90000")))
        return m[1];
    return "";
}

// What the answering side does with a preference: that codec's payload type first.
inline std::string preferring(std::string sdp, const std::string& encoding) {
    const std::string pt = payloadOf(sdp, encoding);
    std::smatch m;
    std::regex videoLine("m=video (\\d+) (\\S+) ([0-9 ]+)");
    if (pt.empty() || !std::regex_search(sdp, m, videoLine))
        return sdp;
    std::string rest = " " + m[3].str() + " ";
    rest.replace(rest.find(" " + pt + " "), pt.size() + 1, "");
    const std::string line = "m=video " + m[1].str() + " " + m[2].str() + " " + pt + " " +
                             std::regex_replace(rest, std::regex("^ +| +$"), "");
    return sdp.replace(m.position(0), m.length(0), line);
}

inline std::string firstVideoPayload(const std::string& sdp) {
    std::smatch m;
    std::regex_search(sdp, m, std::regex("m=video \\d+ \\S+ (\\d+)"));
    return m[1];
}

struct Peer {
    std::shared_ptr<PeerConnection> pc;
    std::vector<PeerConnectionState> states;
    std::shared_ptr<DataChannel> channel;
    std::vector<std::string> received;
    std::shared_ptr<MediaStream> remoteStream;
    std::unique_ptr<VideoRenderer> renderer;
    bool endOfCandidates = false;

    bool connected() const { return pc->connectionState() == PeerConnectionState::Connected; }
    void watchChannel(std::shared_ptr<DataChannel> ch) {
        channel = std::move(ch);
        channel->onMessage([this](const std::string& t) { received.push_back(t); });
    }
};

// The offerer sends `track` (if any) and opens "control"; the answerer receives.
struct LoopbackPeers {
    GstEngine engine;
    Peer offerer;
    Peer answerer;
    std::shared_ptr<RtpSender> sender;
    std::string offerSdp;
    std::string answerSdp;

    explicit LoopbackPeers(const RtcConfiguration& config = {}) : LoopbackPeers(config, config) {}
    LoopbackPeers(RtcConfiguration offererConfig, RtcConfiguration answererConfig) {
        offerer.pc = QCoro::waitFor(engine.createPeerConnection(std::move(offererConfig)));
        answerer.pc = QCoro::waitFor(engine.createPeerConnection(std::move(answererConfig)));
        wire(offerer, answerer);
        wire(answerer, offerer);
        answerer.renderer = engine.createRenderer();
        answerer.pc->onTrack([this](auto, const std::shared_ptr<MediaStream>& stream) {
            answerer.remoteStream = stream;
            answerer.renderer->setSource(stream);
        });
        answerer.pc->onDataChannel(
            [this](std::shared_ptr<DataChannel> ch) { answerer.watchChannel(std::move(ch)); });
    }

    void wire(Peer& from, Peer& to) {
        auto* target = &to;
        from.pc->onIceCandidate([target, &from](const IceCandidate& c) {
            if (c.candidate.empty()) {
                from.endOfCandidates = true;
                return;
            }
            core::startDetached(target->pc->addIceCandidate(c), "add candidate");
        });
        from.pc->onConnectionStateChange(
            [&from](PeerConnectionState s) { from.states.push_back(s); });
    }

    // Offer (rewritten by `editOffer` before the answerer sees it), answer, both set.
    void negotiate(const std::shared_ptr<MediaStreamTrack>& track,
                   const std::function<std::string(std::string)>& editOffer = nullptr) {
        if (track)
            sender = offerer.pc->addTrack(track, nullptr);
        offerer.watchChannel(offerer.pc->createDataChannel("control", {}));
        auto offer = QCoro::waitFor(offerer.pc->createOffer());
        offerSdp = offer.sdp;
        QCoro::waitFor(offerer.pc->setLocalDescription(offer));
        if (editOffer)
            offer.sdp = editOffer(offer.sdp);
        QCoro::waitFor(answerer.pc->setRemoteDescription(offer));
        auto answer = QCoro::waitFor(answerer.pc->createAnswer());
        answerSdp = answer.sdp;
        QCoro::waitFor(answerer.pc->setLocalDescription(answer));
        QCoro::waitFor(offerer.pc->setRemoteDescription(answer));
    }

    bool waitConnected(int timeoutMs = 15000) {
        return waitUntil([&] { return offerer.connected() && answerer.connected(); }, timeoutMs);
    }
};

}  // namespace lumora::rtc::gst::testing
