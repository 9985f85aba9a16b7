// Interop with Debian's headless Chromium: it answers our offer (video and "control"), then
// offers a canvas stream that we answer; signalling through a local WebSocket.
// With LUMORA_RECORD_STATS=<dir> both sides' statistics are written there as fixtures.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QProcess>
#include <QTemporaryDir>

#include "gst_test_peers.h"
#include "rtc/gst/gst_peer_connection.h"
#include "web/signalling_server.h"

namespace lumora::rtc::gst::testing {
namespace {

using nlohmann::json;

// A file that can't be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Does nothing unless the variable is set. The directory must already exist: the stream doesn't
// create it, and a failed open passes silently.
void record(const std::string& name, const std::string& note, const json& report) {
    const char* dir = std::getenv("LUMORA_RECORD_STATS");
    if (!dir)
        return;
    json out = json::object();
    out["note"] = note;
    out["report"] = report;
    std::ofstream(std::filesystem::path(dir) / name) << out.dump(1) << "\n";
}

// Owns the browser process for one test. The profile directory is declared before the process, so
// it is removed after the process object is gone.
class Chromium {
public:
    explicit Chromium(int port) {
        QStringList args = {
            "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            // Plain host candidates: no mDNS resolver on these machines.
            "--disable-features=WebRtcHideLocalIpsWithMdns",
            "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile_.path(),
            QString("http://127.0.0.1:%1/").arg(port)};
        // Prepending keeps the page's address as the last argument.
        if (geteuid() == 0)
            args.prepend("--no-sandbox");  // Chromium refuses its sandbox as root
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Returns without waiting for the browser. A launch that fails shows up as
        // PageSession::start() timing out.
        process_.start("chromium", args);
    }
    ~Chromium() {
        // Asks for an orderly exit and allows 5 s, then kills and allows 2 s more, so teardown
        // waits at most about 7 s and the profile is not deleted under a running browser.
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }

private:
    QTemporaryDir profile_;
    QProcess process_;
};

// The page's messages by type, in arrival order; candidates go straight to their peer.
struct Inbox {
    // Grows in take(), which can reallocate it. A pointer or reference obtained through find()
    // therefore must not be kept across a wait that lets new messages in.
    std::vector<json> messages;
    std::shared_ptr<PeerConnection> answeredByPage;  // our offerer
    std::shared_ptr<PeerConnection> offeredByPage;   // our answerer

    // Returns the first match, so a later message of the same type stays hidden behind an earlier
    // one. An empty peer matches any sender; the two "stats" replies are told apart by naming
    // theirs.
    const json* find(const std::string& type, const std::string& peer = "") const {
        for (const auto& m : messages) {
            if (m.value("type", "") == type && (peer.empty() || m.value("peer", "") == peer))
                return &m;
        }
        return nullptr;
    }
    void take(const std::string& text) {
        // With exceptions turned off, malformed text yields a discarded value, which is dropped
        // here.
        json m = json::parse(text, nullptr, false);
        if (m.is_discarded())
            return;
        if (m.value("type", "") == "candidate") {
            // "peer" is the page's name for its own end, so the mapping is crossed: a candidate
            // from the page's "offerer" belongs to our answerer, and one from its "answerer" to
            // our offerer.
            auto pc = m.value("peer", "") == "offerer" ? offeredByPage : answeredByPage;
            // A candidate that arrives before the test has set its peer is lost, so the peer is
            // stored before the message that starts the page's negotiation is sent.
            if (!pc || m.value("candidate", "").empty())
                return;
            IceCandidate c{m["candidate"].get<std::string>(), std::nullopt, std::nullopt};
            // On a non-const object, operator[] adds a null for a missing key, so an absent sdpMid
            // and a null one both leave the optional empty. The same goes for sdpMLineIndex.
            if (m["sdpMid"].is_string())
                c.sdpMid = m["sdpMid"].get<std::string>();
            if (m["sdpMLineIndex"].is_number())
                c.sdpMLineIndex = m["sdpMLineIndex"].get<int>();
            core::startDetached(pc->addIceCandidate(c), "add page candidate");
            return;
        }
        // Marks the test as failed without stopping it; the message is still stored below.
        if (m.value("type", "") == "error")
            ADD_FAILURE() << "page: " << m.value("message", "");
        messages.push_back(std::move(m));
    }
};

// Sends our candidates to the page, where pagePeer names the end that must add them: "answerer"
// for our offerer, "offerer" for our answerer. Both tests call this before setLocalDescription,
// which starts gathering. The callback keeps a reference to the server, which has to outlive it.
void forwardCandidates(PeerConnection& pc, SignallingServer& server, const std::string& pagePeer) {
    pc.onIceCandidate([&server, pagePeer](const IceCandidate& c) {
        if (c.candidate.empty())
            return;
        json m = {{"type", "candidate"}, {"peer", pagePeer}, {"candidate", c.candidate}};
        // A missing value is sent as an explicit null, which take() also accepts in the other
        // direction.
        m["sdpMid"] = c.sdpMid ? json(*c.sdpMid) : json();
        m["sdpMLineIndex"] = c.sdpMLineIndex ? json(*c.sdpMLineIndex) : json();
        server.send(m.dump());
    });
}

// Iterating a JSON object visits its values, so a report keyed by id works as it is. Entries
// without a "kind" don't match "video". The result points into the report and lives only as long
// as it does.
const json* entry(const json& report, const std::string& type, const std::string& kind) {
    for (const auto& s : report) {
        if (s.value("type", "") == type && s.value("kind", "") == kind)
            return &s;
    }
    return nullptr;
}

// Chromium with the page loaded and its WebSocket connected.
struct PageSession {
    // Declared first and so destroyed last: the browser goes first, then the inbox with its peer
    // connections, whose candidate callbacks refer to this server.
    SignallingServer server{
        readFile(std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/rtc/web/interop.html")};
    Inbox inbox;
    std::unique_ptr<Chromium> chromium;

    bool start() {
        // Set before the browser starts so that "ready" can't be missed. The callback captures
        // this, so the session must not move afterwards.
        server.onMessage([this](const std::string& t) { inbox.take(t); });
        chromium = std::make_unique<Chromium>(server.port());
        return waitUntil([&] { return inbox.find("ready") != nullptr; }, 30000);
    }
};

// The parameter is a codec name as written in SDP; it is also appended to "video/" to check the
// MIME type the page reports.
class GstChromiumCodec : public ::testing::TestWithParam<const char*> {};

// What the device does: the offer it sends names the preferred codec first.
TEST_P(GstChromiumCodec, ChromiumDecodesTheCodecOurOfferPrefers) {
    if (!std::filesystem::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    PageSession page;
    ASSERT_TRUE(page.start()) << "page did not connect";
    GstEngine engine;
    auto sender = QCoro::waitFor(engine.createPeerConnection({}));
    page.inbox.answeredByPage = sender;
    forwardCandidates(*sender, page.server, "answerer");
    sender->addTrack(engine.createTestPatternTrack(640, 360, 15), nullptr);
    sender->createDataChannel("control", {});
    auto offer = QCoro::waitFor(sender->createOffer());
    QCoro::waitFor(sender->setLocalDescription(offer));
    // Only the copy sent to the page is reordered; the local description keeps the offer as the
    // engine made it.
    page.server.send(json{{"type", "offer"}, {"sdp", preferring(offer.sdp, GetParam())}}.dump());
    ASSERT_TRUE(waitUntil([&] { return page.inbox.find("answer") != nullptr; }));
    const std::string answer = (*page.inbox.find("answer"))["sdp"].get<std::string>();
    // Payload numbers are looked up in the answer itself, so the check doesn't depend on which
    // numbers were assigned.
    EXPECT_EQ(firstVideoPayload(answer), payloadOf(answer, GetParam()));
    QCoro::waitFor(sender->setRemoteDescription({"answer", answer}));
    ASSERT_TRUE(waitUntil([&] { return page.inbox.find("video") != nullptr; }, 20000))
        << "no video in the page";
    const json& video = *page.inbox.find("video");
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(video["height"], 360);
    EXPECT_EQ(video["mimeType"], std::string("video/") + GetParam());
    sender->close();
}

// H.265 is left out: Chromium decodes it only with hardware support.
INSTANTIATE_TEST_SUITE_P(Codecs, GstChromiumCodec, ::testing::Values("VP9", "H264"));

// Runs both directions on one page and one engine. The first connection stays open while the
// second is negotiated, so the peer names keep their candidates and statistics apart.
TEST(GstChromiumInterop, ChromiumAnswersOurOfferAndWeAnswersItsOwn) {
    if (!std::filesystem::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "chromium is not installed";
    PageSession page;
    ASSERT_TRUE(page.start()) << "page did not connect";
    SignallingServer& server = page.server;
    Inbox& inbox = page.inbox;

    // Our offer, Chromium answers: our video and the control channel.
    GstEngine engine;
    auto sender = QCoro::waitFor(engine.createPeerConnection({}));
    inbox.answeredByPage = sender;
    forwardCandidates(*sender, server, "answerer");
    sender->addTrack(engine.createTestPatternTrack(640, 360, 15), nullptr);
    auto channel = sender->createDataChannel("control", {});
    std::vector<std::string> received;
    channel->onMessage([&](const std::string& t) { received.push_back(t); });
    auto offer = QCoro::waitFor(sender->createOffer());
    QCoro::waitFor(sender->setLocalDescription(offer));
    server.send(json{{"type", "offer"}, {"sdp", offer.sdp}}.dump());
    ASSERT_TRUE(waitUntil([&] { return inbox.find("answer") != nullptr; }));
    QCoro::waitFor(sender->setRemoteDescription(
        {"answer", (*inbox.find("answer"))["sdp"].get<std::string>()}));
    ASSERT_TRUE(waitUntil(
        [&] { return sender->connectionState() == PeerConnectionState::Connected; }, 20000));

    // The page speaks first, so waiting for its greeting as well as the open state fixes the
    // greeting at index 0.
    ASSERT_TRUE(waitUntil([&] {
        return channel->state() == DataChannelState::Open && !received.empty();
    })) << "channel state "
        << static_cast<int>(channel->state()) << ", page said " << inbox.messages.size();
    EXPECT_EQ(received.front(), "hello from chromium");
    EXPECT_TRUE(channel->send("ping"));
    EXPECT_TRUE(channel->send("понг"));
    // Three messages are the greeting and two echoes. Checking them by index relies on the channel
    // being ordered; the Cyrillic text shows that non-ASCII UTF-8 survives the round trip.
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 3; }));
    EXPECT_EQ(received[1], "echo:ping");
    EXPECT_EQ(received[2], "echo:понг");
    ASSERT_NE(inbox.find("channel"), nullptr);
    EXPECT_EQ((*inbox.find("channel"))["label"], "control");
    EXPECT_EQ((*inbox.find("channel"))["ordered"], true);

    ASSERT_TRUE(waitUntil([&] { return inbox.find("video") != nullptr; }, 15000))
        << "no video in the page";
    const json& video = *inbox.find("video");
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(video["height"], 360);
    // This offer is sent without reordering, unlike in the codec test, and VP8 is the expected
    // outcome.
    EXPECT_EQ(video["mimeType"], "video/VP8");

    server.send(json{{"type", "stats"}, {"peer", "answerer"}}.dump());
    ASSERT_TRUE(waitUntil([&] { return inbox.find("stats", "answerer") != nullptr; }));
    // Refers into the inbox, so it is used up by record() before the next wait, the one for our
    // own statistics.
    const json& pageReceiving = (*inbox.find("stats", "answerer"))["report"];
    const json* inbound = entry(pageReceiving, "inbound-rtp", "video");
    ASSERT_NE(inbound, nullptr);
    // A missing counter reads as 0 and fails the check too.
    EXPECT_GT(inbound->value("bytesReceived", 0), 0);
    record("chromium-receive.json",
           "Chromium 156 receiving our 640x360 VP8 test pattern and the control channel (page "
           "answering "
           "the GStreamer engine's offer); one getStats() report, timestamps in milliseconds as "
           "Chromium gives them.",
           pageReceiving);
    const auto ours = std::dynamic_pointer_cast<GstPeerConnection>(sender);
    // The argument is evaluated before record() looks at the variable, so native statistics are
    // fetched on each run, recorded or not.
    record("gst-send.json",
           "webrtcbin 1.22 get-stats of the GStreamer engine sending 640x360 VP8 to Chromium 156, "
           "in the "
           "engine's structure-as-JSON form (dash-separated names, timestamps in monotonic "
           "milliseconds).",
           QCoro::waitFor(ours->getNativeStats()));

    // Chromium offers its canvas, we answer and render it.
    auto receiver = QCoro::waitFor(engine.createPeerConnection({}));
    inbox.offeredByPage = receiver;
    forwardCandidates(*receiver, server, "offerer");
    auto renderer = engine.createRenderer();
    // Registered before setRemoteDescription, which is what announces the page's track.
    receiver->onTrack(
        [&](auto, std::shared_ptr<MediaStream> stream) { renderer->setSource(std::move(stream)); });
    // Swaps the roles: the page now makes the offer, after the receiver and its candidate routes
    // are in place.
    server.send(json{{"type", "call-me"}}.dump());
    ASSERT_TRUE(waitUntil([&] { return inbox.find("offer") != nullptr; }));
    QCoro::waitFor(receiver->setRemoteDescription(
        {"offer", (*inbox.find("offer"))["sdp"].get<std::string>()}));
    auto answer = QCoro::waitFor(receiver->createAnswer());
    QCoro::waitFor(receiver->setLocalDescription(answer));
    server.send(json{{"type", "answer"}, {"sdp", answer.sdp}}.dump());
    ASSERT_TRUE(waitUntil([&] { return renderer->videoSize() == QSize(320, 240); }, 20000))
        << renderer->videoSize().width() << "x" << renderer->videoSize().height();
    // Lets the counters build up before they are read: at the canvas's 15 frames a second, about
    // 15 more frames.
    runFor(1000);

    server.send(json{{"type", "stats"}, {"peer", "offerer"}}.dump());
    ASSERT_TRUE(waitUntil([&] { return inbox.find("stats", "offerer") != nullptr; }));
    const json& pageSending = (*inbox.find("stats", "offerer"))["report"];
    const json* outbound = entry(pageSending, "outbound-rtp", "video");
    ASSERT_NE(outbound, nullptr);
    EXPECT_GT(outbound->value("framesEncoded", 0), 0);
    record("chromium-send.json",
           "Chromium 156 sending a 320x240 canvas captureStream(15) to the GStreamer engine (the "
           "engine "
           "answering the page's offer); one getStats() report, timestamps in milliseconds as "
           "Chromium gives them.",
           pageSending);
    record(
        "gst-receive.json",
        "webrtcbin 1.22 get-stats of the GStreamer engine receiving Chromium 156's 320x240 canvas, "
        "in the "
        "engine's structure-as-JSON form (dash-separated names, timestamps in monotonic "
        "milliseconds).",
        QCoro::waitFor(std::dynamic_pointer_cast<GstPeerConnection>(receiver)->getNativeStats()));
    // Both ends are closed while the renderer, the message list and the server used by their
    // callbacks still exist.
    receiver->close();
    sender->close();
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
