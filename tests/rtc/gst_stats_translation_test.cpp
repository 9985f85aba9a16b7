// webrtcbin's recorded statistics (fixtures from the Chromium interop run) in W3C form.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "rtc/gst/stats_translator.h"

namespace lumora::rtc::gst {
namespace {

using nlohmann::json;

// A file that cannot be opened leaves the parser without input, and json::parse throws, so a
// missing fixture fails the test instead of passing as an empty report.
json fixture(const std::string& name) {
    const auto path = std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/fixtures/stats" / name;
    std::ifstream in(path);
    return json::parse(in)["report"];
}

// Returns a reference into the vector, so the reports must outlive it. A duplicate records a
// failure but the search goes on and the last match is returned.
const StatsReport& only(const std::vector<StatsReport>& reports, const std::string& type) {
    const StatsReport* found = nullptr;
    for (const auto& r : reports) {
        if (r.type == type) {
            EXPECT_EQ(found, nullptr) << "more than one " << type;
            found = &r;
        }
    }
    // ASSERT macros need a void function, so a missing entry throws instead, which ends the test
    // before anything is dereferenced.
    if (!found)
        throw std::runtime_error("no " + type);
    return *found;
}

TEST(GstStatsTranslation, SendingSideInW3CNamesWithPipelineFiguresAndDerivedLinks) {
    const json native = fixture("gst-send.json");
    StatsExtras extras;
    EncoderFigures encoder;
    encoder.framesEncoded = 42;
    encoder.totalEncodeTimeS = 0.25;
    encoder.framesPerSecond = 15;
    encoder.frameWidth = 640;
    encoder.frameHeight = 360;
    encoder.encoderImplementation = "vp8enc";
    encoder.targetBitrate = 850'000;
    extras.senders.push_back(encoder);
    // Microseconds, added to each timestamp checked below.
    extras.wallClockOffsetUs = 1'700'000'000'000'000;
    const auto reports = translateStats(native, extras);

    // webrtcbin separates words with hyphens and W3C names are camel case, so a hyphen left in a
    // key is a field that was passed on untranslated.
    for (const auto& r : reports) {
        for (const auto& [key, value] : r.values.items())
            EXPECT_EQ(key.find('-'), std::string::npos) << r.type << "." << key;
    }
    const StatsReport& out = only(reports, "outbound-rtp");
    // A translated entry keeps webrtcbin's key as its id, which leads back to the raw figures.
    // native is const, so this lookup cannot insert a missing key.
    const json& raw = native[out.id];
    EXPECT_EQ(out.values["bytesSent"], raw["bytes-sent"]);
    EXPECT_EQ(out.values["packetsSent"], raw["packets-sent"]);
    // This and the other encoder values come from the extras filled in above, while the byte and
    // packet counts come from the recording.
    EXPECT_EQ(out.values["framesEncoded"], 42);
    EXPECT_EQ(out.values["totalEncodeTime"], 0.25);
    EXPECT_EQ(out.values["frameWidth"], 640);
    EXPECT_EQ(out.values["encoderImplementation"], "vp8enc");
    EXPECT_EQ(out.values["targetBitrate"], 850'000);
    // webrtcbin's milliseconds become microseconds before the offset is added: 1234.5 ms gives
    // 1,234,500 and then 1,700,000,001,234,500.
    EXPECT_EQ(out.timestampUs,
              std::llround(raw["timestamp"].get<double>() * 1000) + extras.wallClockOffsetUs);

    // The remote side's report is linked both ways, and its round-trip time reaches the pair.
    const StatsReport& remote = only(reports, "remote-inbound-rtp");
    EXPECT_EQ(out.values["remoteId"], remote.id);
    EXPECT_EQ(remote.values["localId"], out.id);
    const StatsReport& pair = only(reports, "candidate-pair");
    EXPECT_EQ(only(reports, "transport").values["selectedCandidatePairId"], pair.id);
    EXPECT_EQ(pair.values["selected"], true);
    EXPECT_EQ(pair.values["nominated"], true);
    EXPECT_EQ(pair.values["state"], "succeeded");
    EXPECT_EQ(pair.values["currentRoundTripTime"], remote.values["roundTripTime"]);
    // No congestion feedback in this run: no estimate rather than a made-up one.
    EXPECT_FALSE(pair.values.contains("availableOutgoingBitrate"));

    // Candidates are typed by the pair's references, whatever the entry's own type says.
    const StatsReport& local = only(reports, "local-candidate");
    EXPECT_EQ(pair.values["localCandidateId"], local.id);
    EXPECT_EQ(local.values["candidateType"], "host");
    EXPECT_EQ(pair.values["remoteCandidateId"], only(reports, "remote-candidate").id);

    EXPECT_EQ(only(reports, "codec").values["mimeType"], "video/VP8");
}

TEST(GstStatsTranslation, ReceivingSideTakesDecoderFiguresAndLeavesUnknownsOut) {
    const json native = fixture("gst-receive.json");
    StatsExtras extras;
    DecoderFigures decoder;
    decoder.framesDecoded = 30;
    decoder.framesPerSecond = 14;
    decoder.frameWidth = 320;
    decoder.frameHeight = 240;
    extras.receivers.push_back(decoder);
    const auto reports = translateStats(native, extras);

    const StatsReport& in = only(reports, "inbound-rtp");
    const json& raw = native[in.id];
    EXPECT_EQ(in.values["bytesReceived"], raw["bytes-received"]);
    EXPECT_EQ(in.values["packetsReceived"], raw["packets-received"]);
    EXPECT_EQ(in.values["framesDecoded"], 30);
    EXPECT_EQ(in.values["frameWidth"], 320);
    EXPECT_EQ(in.values["frameHeight"], 240);
    // The receive-only side encodes nothing: its outbound entry gets no encoder figures.
    const StatsReport& out = only(reports, "outbound-rtp");
    // extras.senders is empty here, so there is nothing to attach to the outbound entry.
    EXPECT_FALSE(out.values.contains("framesEncoded"));
    EXPECT_FALSE(out.values.contains("frameWidth"));
    // webrtcbin's own extras never leak through.
    for (const auto& r : reports) EXPECT_FALSE(r.values.contains("gst-rtpsource-stats"));

    // Entries are keyed by id in an object; an array at the top gives an empty result, even with
    // receiver figures at hand.
    EXPECT_TRUE(translateStats(json::array(), extras).empty());
}

// webrtcbin lists a repair stream as one more entry of its direction, here sorted first.
struct FoldCase {
    const char* fixture;
    const char* type;
    // A native, hyphenated name, because the test writes it into webrtcbin's entry; figure is the
    // W3C name read back from the result.
    const char* packets;
    const char* figure;
};

TEST(GstStatsTranslation, RetransmissionStreamsFoldIntoTheMediaEntry) {
    for (const FoldCase& c :
         {FoldCase{"gst-receive.json", "inbound-rtp", "packets-received", "framesDecoded"},
          FoldCase{"gst-send.json", "outbound-rtp", "packets-sent", "framesEncoded"}}) {
        SCOPED_TRACE(c.type);
        json native = fixture(c.fixture);
        std::string media;
        // Finds the media entry's id in the recording, so the test does not depend on how
        // webrtcbin named it.
        for (const auto& [id, e] : native.items()) {
            if (e.is_object() && e.value("type", std::string()) == c.type)
                media = id;
        }
        ASSERT_FALSE(media.empty());
        // A copy keeps the type and all other fields, so SSRC and packet count are the only
        // differences between the repair stream and the media.
        json repair = native[media];
        repair["ssrc"] = 1;
        repair[c.packets] = 3;
        // nlohmann's json keeps object keys sorted, so this id comes before one that starts with a
        // letter. Pairing figures with the first entry of the type would then give them to the
        // repair stream.
        native["0-rtx"] = repair;
        // One set of figures for each direction serves both cases. With a single set and two
        // native entries, the media entry has its 30 only if the repair stream did not use it up.
        StatsExtras extras;
        DecoderFigures decoder;
        decoder.framesDecoded = 30;
        extras.receivers.push_back(decoder);
        EncoderFigures encoder;
        encoder.framesEncoded = 30;
        extras.senders.push_back(encoder);

        const auto reports = translateStats(native, extras);
        const StatsReport& entry = only(reports, c.type);
        // only() has already checked that a single entry of the type is left; the id shows that it
        // is the media's and not "0-rtx".
        EXPECT_EQ(entry.id, media);
        EXPECT_EQ(entry.values[c.figure], 30);
    }
}

TEST(GstStatsTranslation, FieldsOfAnotherTypeAreLeftOutAndTheRestStillTranslates) {
    // Every reference and type an entry may carry as a number instead of text.
    json native = fixture("gst-send.json");
    for (auto& [id, e] : native.items()) {
        for (const char* key : {"local-id", "transport-id", "selected-candidate-pair-id",
                                "local-candidate-id", "remote-candidate-id", "kind"}) {
            // The outbound entry is spared, as it is the one that must still translate. For the
            // others, json's value() with a text default throws a type error when it meets a
            // number.
            if (e.contains(key) && e["type"] != "outbound-rtp")
                e[key] = 7;
        }
    }
    // With a number as its type the entry cannot be matched to a kind of report, so it is dropped
    // whole, its valid byte count included.
    native["odd"] = {{"type", 5}, {"bytes-sent", 1}};
    const auto reports = translateStats(native, StatsExtras{});
    // only() throws when the type is absent, so this shows that the outbound entry survived the
    // damaged ones around it.
    EXPECT_NO_THROW((void)only(reports, "outbound-rtp"));
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const StatsReport& r) { return r.id == "odd"; }),
              0);
}

}  // namespace
}  // namespace lumora::rtc::gst
