// A session through a real TURN relay (coturn on loopback) with host candidates withheld.
#include "gst_test_peers.h"
#include "tests/testkit/turn_relay.h"

namespace lumora::rtc::gst::testing {
namespace {

TEST(GstTurn, RelayOnlySessionConnectsThroughTheRelayAndSaysSo) {
    testkit::TurnRelay turn;
    if (!turn.hasAddress())
        GTEST_SKIP() << "no non-loopback IPv4 address for the relay";
    ASSERT_TRUE(turn.running()) << "turnserver did not start";
    LoopbackPeers peers(turn.relayOnly());
    std::vector<std::string> offered;
    auto* answerer = &peers.answerer;
    // Collects each real candidate for the check below and passes it on to the answerer, as
    // LoopbackPeers::wire does. It is set before negotiate, because gathering starts with the
    // local description and a handler added later could miss early candidates. An empty candidate
    // marks the end of gathering and is neither recorded nor forwarded.
    peers.offerer.pc->onIceCandidate([&offered, answerer](const IceCandidate& c) {
        if (c.candidate.empty())
            return;
        offered.push_back(c.candidate);
        core::startDetached(answerer->pc->addIceCandidate(c), "add candidate");
    });
    auto track = peers.engine.createTestPatternTrack(320, 240, 15);
    peers.negotiate(track);
    const bool connected = peers.waitConnected(20000);
    ASSERT_TRUE(connected) << turn.log().right(3000).toStdString();
    // A connected state does not prove that media flows; a non-empty video size shows that the
    // picture reached the answerer's renderer.
    ASSERT_TRUE(waitUntil([&] { return !peers.answerer.renderer->videoSize().isEmpty(); }));

    ASSERT_FALSE(offered.empty());
    for (const auto& c : offered) EXPECT_NE(c.find(" typ relay"), std::string::npos) << c;

    const auto reports = QCoro::waitFor(peers.offerer.pc->getStats());
    // Follows ids through the stats: the transport names the selected pair, the pair names its
    // local candidate, and that candidate carries the type. Each step has its own loop, so the
    // order of the reports does not matter.
    std::string pairId, localId;
    for (const auto& r : reports) {
        if (r.type == "transport")
            pairId = r.values.value("selectedCandidatePairId", "");
    }
    for (const auto& r : reports) {
        if (r.type == "candidate-pair" && r.id == pairId)
            localId = r.values.value("localCandidateId", "");
    }
    bool relay = false;
    for (const auto& r : reports) {
        if (r.type == "local-candidate" && r.id == localId)
            relay = r.values.value("candidateType", "") == "relay";
    }
    EXPECT_TRUE(relay) << "selected local candidate " << localId;
}

TEST(GstTurn, RefusesIceServersItCannotUseWithoutRevealingTheCredential) {
    GstEngine engine;
    RtcConfiguration noCredential;
    noCredential.iceServers.push_back({{"turn:127.0.0.1:3478"}, std::nullopt, std::nullopt});
    RtcConfiguration badScheme;
    badScheme.iceServers.push_back({{"http://127.0.0.1"}, "u", "hidden-secret"});
    for (const auto& config : {noCredential, badScheme}) {
        // The engine and configuration are parameters, not captures, because a coroutine keeps its
        // parameters in its own frame while captures stay in the lambda object. An empty result
        // means that no RtcError was thrown, which the first expectation below turns into a
        // failure.
        auto run = [](GstEngine& e, RtcConfiguration c) -> QCoro::Task<std::string> {
            try {
                co_await e.createPeerConnection(c);
            } catch (const RtcError& error) {
                co_return error.what();
            }
            co_return "";
        };
        const std::string error = QCoro::waitFor(run(engine, config));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find("hidden-secret"), std::string::npos);
    }
    // Later TURN servers are taken for further gathering; bad ones are refused.
    auto pc = QCoro::waitFor(engine.createPeerConnection({}));
    RtcConfiguration fresh;
    fresh.iceServers.push_back({{"turn:127.0.0.1:3478?transport=udp"}, "u", "p"});
    EXPECT_TRUE(pc->setConfiguration(fresh));
    EXPECT_FALSE(pc->setConfiguration(badScheme));
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
