// The settings dialog's and the update banner's review states.
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>

#include "app/ui/settings/settings_dialog.h"
#include "app/ui/shell/lumora_app.h"
#include "app/ui/update/update_banner.h"
#include "tests/ui/screens/screen_states.h"
#include "tests/ui/session_rig.h"
#include "tests/ui/update_fakes.h"

namespace lumora::ui::testing {

using namespace std::chrono_literals;

namespace {

// The application is the feed's QObject parent and deletes it, so callers must not. An empty ready
// means that no update has been downloaded.
FakeUpdateFeed* feedFor(UiRig& rig, std::optional<std::string> ready, std::string status) {
    auto* feed = new FakeUpdateFeed;
    feed->setParent(rig.app.get());
    feed->ready = std::move(ready);
    feed->statusText = std::move(status);
    return feed;
}

// One probe line per day is enough to give the dialog records to show. The files must be there
// before the dialog opens.
void withDays(UiRig& rig) {
    for (const char* day : {"2026-12-16", "2026-12-17", "2026-12-18"}) {
        QFile file(rig.statsDir.filePath(QStringLiteral("stats-%1.txt").arg(day)));
        file.open(QIODevice::WriteOnly);
        file.write("12:00:00 ok 41 ms\n");
    }
}

// The code, the records and the codec probe are all stored first, so that the dialog finds them
// when it opens.
void openWithFeed(UiRig& rig, bool scrolledDown) {
    rig.deviceWithCode();
    withDays(rig);
    (void)rig.device.settings->saveProbe(rig.clock.now() - 2h, settings::VideoCodec::h264);
    openSettings(rig.app.get(), *rig.services,
                 feedFor(rig, std::nullopt, "Установлена последняя версия"));
    rig.settle();
    // The scroll range is known only after the layout has settled; read earlier, the maximum could
    // still be 0 and the dialog would stay at its top.
    if (scrolledDown) {
        auto* dialog = rig.app->findChild<SettingsDialog*>();
        QScrollBar* bar = dialog->findChild<QScrollArea*>()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void banner(UiRig& rig, bool session) {
    // Static because the banner stays in the application after this function has returned.
    static FakeReducedMotion motion;
    auto* feed =
        feedFor(rig, "1.0.1005",
                "Версия 1.0.1005 загружена и установится, когда не будет активных сеансов");
    // The feed's flag and the live session opened below are independent fakes, so both follow the
    // same parameter to tell one story.
    feed->session = session;
    rig.app->setUpdateBanner(new UpdateBanner(*feed, *rig.device.service, *rig.support, motion));
    rig.deviceWithCode();
    if (session) {
        OpenedSession s = openLive(rig, {.deviceName = "Бухгалтерия-ПК", .expiresIn = 10min});
        deliverPicture(rig, s);
    }
}

}  // namespace

std::vector<ScreenState> settingsScreens() {
    return {
        {"settings", [](UiRig& rig) { openWithFeed(rig, false); }},
        {"settings-scrolled", [](UiRig& rig) { openWithFeed(rig, true); }},
        {"settings-fixed-codec-no-records",
         [](UiRig& rig) {
             // The codec is fixed before the dialog opens. No days are written and no feed is
             // passed, which gives the dialog without records.
             rig.device.settings->setVideoCodec(settings::VideoCodec::vp9);
             openSettings(rig.app.get(), *rig.services, nullptr);
             rig.settle();
             auto* dialog = rig.app->findChild<SettingsDialog*>();
             QScrollBar* bar = dialog->findChild<QScrollArea*>()->verticalScrollBar();
             // Halfway down, to render the part between the top and the bottom shown by the other
             // two states.
             bar->setValue(bar->maximum() / 2);
         }},
        {"update-banner", [](UiRig& rig) { banner(rig, false); }},
        {"update-banner-during-session", [](UiRig& rig) { banner(rig, true); }},
    };
}

}  // namespace lumora::ui::testing
