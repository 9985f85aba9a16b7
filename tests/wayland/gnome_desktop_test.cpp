// A device on GNOME's Wayland desktop: the screen comes through Mutter's screen cast and
// input goes through its remote-desktop session, checked against a real client that paints
// a known pattern and reports the input it gets.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/gnome_remote_desktop.h"
#include "platform/input_sink.h"
#include "platform/screen_metrics.h"
#include "rtc/gst/gst_engine.h"
#include "tests/rtc/gst_test_peers.h"
#include "tests/testkit/headless_gnome.h"

namespace lumora::rtc::gst::testing {
namespace {

using platform::InputRecord;
using testkit::HeadlessGnome;

constexpr int kW = HeadlessGnome::kWidth;
constexpr int kH = HeadlessGnome::kHeight;

bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 32 && std::abs(qGreen(a) - qGreen(b)) < 32 &&
           std::abs(qBlue(a) - qBlue(b)) < 32;
}

struct CountingProcessor : FrameProcessor {
    std::atomic<int> frames = 0;
    bool process(const I420Frame&) override {
        ++frames;
        return true;
    }
};

// The pattern client, started once for the program; its reports one by one.
class PatternClient {
public:
    static PatternClient* instance() {
        static std::unique_ptr<PatternClient> client;
        if (!client) {
            HeadlessGnome* desktop = HeadlessGnome::instance();
            if (!desktop)
                return nullptr;
            client.reset(new PatternClient(desktop->startClient(LUMORA_PATTERN_CLIENT, {})));
            if (client->next("ready", 15000).isEmpty()) {
                ADD_FAILURE() << "the pattern client did not show: "
                              << client->process_->readAllStandardError().toStdString()
                              << desktop->compositorLog().toStdString();
                client.reset();
            }
        }
        return client.get();
    }

    // The next report of that event (earlier ones of other events are passed over);
    // empty when none comes in time.
    QJsonObject next(const QString& event, int limitMs = 5000) {
        QJsonObject found;
        waitUntil(
            [&] {
                while (process_->canReadLine()) {
                    const auto line = QJsonDocument::fromJson(process_->readLine()).object();
                    if (line.value("event").toString() == event) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            limitMs);
        return found;
    }

    void discard() { process_->readAllStandardOutput(); }

private:
    explicit PatternClient(QProcess* process) : process_(process) {}
    QProcess* process_;
};

// A screen capture as the device starts one.
std::shared_ptr<MediaStream> capture(GstEngine& engine) {
    const auto sources = awaitOrFail(engine.desktopCapturer().getSources());
    if (sources.size() != 1u) {
        ADD_FAILURE() << "one screen expected";
        return nullptr;
    }
    return awaitOrFail(engine.desktopCapturer().getDisplayMedia(
        {{"video",
          {{"deviceId", {{"exact", sources.front().id}}}, {"mandatory", {{"frameRate", 15.0}}}}},
         {"audio", false}}));
}

bool sessionExists(const QString& path) {
    QDBusMessage get = QDBusMessage::createMethodCall("org.gnome.Mutter.RemoteDesktop", path,
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.gnome.Mutter.RemoteDesktop.Session") << QString("SessionId");
    return QDBusConnection::sessionBus().call(get).type() == QDBusMessage::ReplyMessage;
}

class GnomeDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        client = PatternClient::instance();
        ASSERT_TRUE(client);
        client->discard();
    }
    PatternClient* client = nullptr;
    GstEngine engine;
};

TEST_F(GnomeDesktop, CaptureShowsTheScreenAtTheStreamsSizeAndEndsWithTheTrack) {
    auto stream = capture(engine);
    ASSERT_TRUE(stream);
    auto track = stream->videoTracks().front();
    const QString path = platform::GnomeRemoteDesktop::active()
                             ? platform::GnomeRemoteDesktop::active()->sessionPath()
                             : QString();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(platform::ScreenMetrics::create()->primarySize(), (platform::ScreenSize{kW, kH}));

    auto renderer = engine.createRenderer();
    renderer->setSource(stream);
    // The client's quadrants, each where it painted it (the pointer is left alone).
    EXPECT_TRUE(waitUntil([&] {
        const QImage frame = renderer->latestFrame();
        return frame.size() == QSize(kW, kH) &&
               near(frame.pixel(kW / 4, kH / 4), qRgb(255, 0, 0)) &&
               near(frame.pixel(3 * kW / 4, kH / 4), qRgb(0, 255, 0)) &&
               near(frame.pixel(kW / 4, 3 * kH / 4), qRgb(0, 0, 255)) &&
               near(frame.pixel(3 * kW / 4, 3 * kH / 4), qRgb(255, 255, 255));
    }));

    // A still screen sends only the once-a-second repeat.
    auto processor = std::make_shared<CountingProcessor>();
    ASSERT_TRUE(engine.setFrameProcessor(track->id(), processor));
    runFor(500);
    processor->frames = 0;
    runFor(3000);
    EXPECT_GE(processor->frames.load(), 2);
    EXPECT_LE(processor->frames.load(), 4);

    // Ending the track ends the desktop's session and its screen cast.
    EXPECT_TRUE(sessionExists(path));
    bool endedBySource = false;
    track->onEnded([&] { endedBySource = true; });
    track->stop();
    EXPECT_TRUE(waitUntil([&] { return !sessionExists(path); }, 3000));
    EXPECT_FALSE(platform::GnomeRemoteDesktop::active());
    EXPECT_FALSE(endedBySource);
}

TEST_F(GnomeDesktop, InputLandsOnTheClient) {
    auto stream = capture(engine);
    ASSERT_TRUE(stream);
    auto sink = platform::InputSink::create();
    // Input comes once the console shows the picture.
    auto renderer = engine.createRenderer();
    bool shown = false;
    renderer->onFirstFrame([&] { shown = true; });
    renderer->setSource(stream);
    ASSERT_TRUE(waitUntil([&] { return shown; }));
    const auto at = [](double x, double y) {
        return InputRecord::mouse(static_cast<std::int32_t>(x * InputRecord::kAbsoluteMax),
                                  static_cast<std::int32_t>(y * InputRecord::kAbsoluteMax), 0,
                                  InputRecord::kMouseMove | InputRecord::kAbsolute);
    };
    const auto press = [](std::uint32_t down, std::uint32_t up) {
        return std::vector<InputRecord>{InputRecord::mouse(0, 0, 0, down),
                                        InputRecord::mouse(0, 0, 0, up)};
    };

    struct Click {
        double x, y;
        std::uint32_t down, up;
        int button;
    };
    for (const Click c : {Click{0.25, 0.25, InputRecord::kLeftDown, InputRecord::kLeftUp, 1},
                          Click{0.75, 0.5, InputRecord::kRightDown, InputRecord::kRightUp, 3},
                          Click{1.0, 1.0, InputRecord::kLeftDown, InputRecord::kLeftUp, 1}}) {
        std::vector<InputRecord> records{at(c.x, c.y)};
        for (const auto& r : press(c.down, c.up)) records.push_back(r);
        EXPECT_EQ(sink->send(records), 3u);
        const QJsonObject got = client->next("button");
        EXPECT_EQ(got.value("button").toInt(), c.button) << c.x << "," << c.y;
        EXPECT_NEAR(got.value("x").toInt(), std::lround(c.x * (kW - 1)), 1);
        EXPECT_NEAR(got.value("y").toInt(), std::lround(c.y * (kH - 1)), 1);
    }

    EXPECT_EQ(sink->send({InputRecord::mouse(0, 0, InputRecord::kWheelDelta, InputRecord::kWheel)}),
              1u);
    EXPECT_EQ(client->next("scroll").value("direction").toString(), "up");
    EXPECT_EQ(
        sink->send({InputRecord::mouse(0, 0, -InputRecord::kWheelDelta, InputRecord::kWheel)}), 1u);
    EXPECT_EQ(client->next("scroll").value("direction").toString(), "down");

    // A virtual key, then typed text: Latin by keysym, Cyrillic (outside the US keymap) whole.
    EXPECT_EQ(sink->send({InputRecord::keyboard('A', 0, 0),
                          InputRecord::keyboard('A', 0, InputRecord::kKeyUp)}),
              2u);
    EXPECT_EQ(client->next("key").value("name").toString(), "a");
    const auto text = [](const std::u16string& units) {
        std::vector<InputRecord> records;
        for (const char16_t u : units) {
            records.push_back(InputRecord::keyboard(0, u, InputRecord::kUnicode));
            records.push_back(
                InputRecord::keyboard(0, u, InputRecord::kUnicode | InputRecord::kKeyUp));
        }
        return records;
    };
    EXPECT_EQ(sink->send(text(u"Hi")), 4u);
    EXPECT_EQ(client->next("key").value("text").toString(), "H");
    EXPECT_EQ(client->next("key").value("text").toString(), "i");
    EXPECT_EQ(sink->send(text(u"Привет, мир")), 22u);
    EXPECT_EQ(client->next("paste").value("text").toString(), QString("Привет, мир"));

    // After the capture ends no session takes the input.
    stream->videoTracks().front()->stop();
    EXPECT_TRUE(waitUntil([] { return !platform::GnomeRemoteDesktop::active(); }, 3000));
    EXPECT_EQ(sink->send({at(0.5, 0.5)}), 0u);
}

// Last: the desktop does not come back.
TEST_F(GnomeDesktop, DesktopGoingAwayEndsTheTrack) {
    auto stream = capture(engine);
    ASSERT_TRUE(stream);
    auto track = stream->videoTracks().front();
    bool endedBySource = false;
    track->onEnded([&] { endedBySource = true; });
    HeadlessGnome::instance()->stopCompositor();
    EXPECT_TRUE(waitUntil([&] { return endedBySource; }, 5000));
    EXPECT_TRUE(track->ended());
    EXPECT_FALSE(platform::GnomeRemoteDesktop::active());
}

}  // namespace
}  // namespace lumora::rtc::gst::testing
