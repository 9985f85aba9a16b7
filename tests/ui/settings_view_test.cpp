/*
 * Drives the settings dialog through real widgets: the tests build their own UiRig, open settings
 * either by the gear button or with open(), act on the controls, and compare the widgets with what
 * the rig holds. Settings, autostart, clock, statistics directory and message line belong to the
 * rig, so a change can be checked in both directions, from widget to stored value and back.
 * settle() stands before the checks that depend on opening, closing, exporting or a refused
 * change; where it is missing, the view has to react synchronously.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include "app/ui/settings/about_section.h"
#include "app/ui/settings/install_id_section.h"
#include "app/ui/settings/settings_dialog.h"
#include "app/ui/settings/settings_view.h"
#include "app/ui/settings/stats_export_row.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/dialog_host.h"
#include "app/ui/shell/tab_strip.h"
#include "app/ui/shell/toast_host.h"
#include "app/ui/widgets/icon_button.h"
#include "app/ui/widgets/section_card.h"
#include "app/ui/widgets/segmented_selector.h"
#include "app/ui/widgets/toggle_switch.h"
#include "core/version.h"
#include "tests/ui/ui_rig.h"
#include "tests/ui/update_fakes.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::ui;
using namespace lumora::ui::testing;

namespace {

SettingsDialog* openedDialog(UiRig& rig) {
    // findChild() searches the whole tree under the app and yields null when no dialog exists, so
    // a caller must check the result or have opened the dialog first.
    return rig.app->findChild<SettingsDialog*>();
}

SettingsView& open(UiRig& rig, UpdateFeed* feed = nullptr) {
    // The lookup comes after settle(), and the returned reference belongs to the dialog, so it
    // must not be used once that is gone. Tests that do not look at updates leave the feed null.
    openSettings(rig.app.get(), *rig.services, feed);
    rig.settle();
    return openedDialog(rig)->view();
}

void writeDay(UiRig& rig, const QString& key, const QByteArray& text) {
    // The file name carries the day, as in stats-2026-03-06.txt for the key "2026-03-06", and the
    // export list is built from these files.
    QFile file(rig.statsDir.filePath(QStringLiteral("stats-%1.txt").arg(key)));
    // ASSERT_TRUE compiles only in a function returning void, and a failure here leaves this
    // helper but not the test that called it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        out << box->itemText(i);
    }
    return out;
}

}  // namespace

TEST(SettingsViewTest, TheGearOpensTheSectionsInOrderAndTheDialogCloses) {
    UiRig rig;
    rig.app->shell().tabStrip().gearButton()->click();
    rig.settle();
    SettingsDialog* dialog = openedDialog(rig);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(rig.app->dialogs().up()) << "an in-app dialog, under the approval layer";
    EXPECT_LE(dialog->width(), 560);
    QStringList titles;
    for (SectionCard* card : dialog->view().sections()) {
        titles << card->title();
    }
    EXPECT_EQ(
        titles,
        (QStringList{"Оформление", "Доступ к этому устройству", "Кодек экрана с этого устройства",
                     "Статистика интернет-соединения", "ID этого компьютера", "О приложении"}));
    dialog->closeButton()->click();
    rig.settle();
    EXPECT_FALSE(rig.app->dialogs().up());

    rig.app->shell().tabStrip().gearButton()->click();
    rig.settle();
    // The point is in the host's own coordinates, 5 px from its left edge, so it misses the dialog
    // only while the host leaves a margin there.
    QTest::mouseClick(&rig.app->dialogs(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 400));
    rig.settle();
    EXPECT_FALSE(rig.app->dialogs().up()) << "a click beside the dialog dismisses it";
}

TEST(SettingsViewTest, AppearanceAndTheStatisticsSwitchFollowTheSettings) {
    UiRig rig;
    SettingsView& view = open(rig);
    EXPECT_EQ(view.themeSelector()->currentIndex(), 0) << "Системная";
    // Emitting the signal stands in for the user's click, because setting the index from code does
    // not report a choice. Index 2 must store dark; the next step goes the other way, where
    // storing light must move the selector to 1.
    emit view.themeSelector()->chosen(2);
    EXPECT_EQ(rig.device.settings->themeMode(), settings::ThemeMode::dark);
    rig.device.settings->setThemeMode(settings::ThemeMode::light);
    EXPECT_EQ(view.themeSelector()->currentIndex(), 1);

    EXPECT_FALSE(view.statsSwitch()->isChecked());
    // One click has to do two things: store the setting and start the collector.
    view.statsSwitch()->click();
    EXPECT_TRUE(rig.device.settings->statsEnabled());
    EXPECT_TRUE(rig.statsCollector->running());
    EXPECT_EQ(view.statsSubtitle(),
              "Каждые 10 секунд проверяется доступность probe.test. Записи хранятся только на этом "
              "устройстве 7 дней.");
}

TEST(SettingsViewTest, StartingAtLoginIsOffUntilTurnedOnAndSaysWhenItCannotChange) {
    UiRig rig;
    SettingsView& view = open(rig);
    EXPECT_FALSE(view.startAtLoginSwitch()->isChecked());
    view.startAtLoginSwitch()->click();
    EXPECT_TRUE(rig.device.autostart.standing);
    EXPECT_TRUE(view.startAtLoginSwitch()->isChecked());

    // From here the fake refuses changes. The click asks to turn autostart off and flips the
    // switch, so the view must read the real state again and put the switch back on.
    rig.device.autostart.writable = false;
    view.startAtLoginSwitch()->click();
    rig.settle();
    EXPECT_TRUE(rig.device.autostart.standing);
    EXPECT_TRUE(view.startAtLoginSwitch()->isChecked()) << "shows what the system has";
    EXPECT_EQ(rig.app->messages().text(),
              "Не удалось изменить запуск при входе. Повторите попытку.");
}

TEST(SettingsViewTest, CodecLineShowsTheStoredChoiceOnlyWithAuto) {
    UiRig rig;
    SettingsView& view = open(rig);
    QComboBox* box = view.codecBox();
    EXPECT_EQ(box->objectName(), "video-codec");
    EXPECT_EQ(items(box), (QStringList{"Авто", "AV1", "H.265", "VP9", "H.264", "VP8"}));
    // "Auto" is already selected here, so the empty text comes from the absence of a saved probe,
    // not from the codec choice.
    EXPECT_EQ(view.storedChoiceText(), "") << "no probe yet";
    EXPECT_TRUE(view.codecNote().startsWith("При подключении по коду проверяем"));

    (void)rig.device.settings->saveProbe(rig.clock.now(), settings::VideoCodec::h265);
    EXPECT_EQ(view.storedChoiceText(), "Сохранённый выбор — H.265");

    // QComboBox emits activated only for user interaction, so setting the index alone would store
    // nothing. Index 3 is VP9 in the list checked above.
    box->setCurrentIndex(3);
    emit box->activated(3);
    EXPECT_EQ(rig.device.settings->videoCodec(), settings::VideoCodec::vp9);
    EXPECT_EQ(view.storedChoiceText(), "") << "a fixed codec hides the stored choice";
    EXPECT_EQ(
        view.codecNote(),
        "Для следующего сеанса без самопроверки. Если этот кодек недоступен, выберем совместимый.");
}

TEST(SettingsViewTest, TheWheelChangesTheCodecOnlyWhenItsDropDownHasTheFocus) {
    UiRig rig;
    SettingsView& view = open(rig);
    QComboBox* box = view.codecBox();
    auto turn = [&] {
        const QPointF at = box->rect().center();
        // An angle delta of -120 is one notch downwards. Ten of them exceed the six entries, so a
        // box that took the wheel would certainly leave index 0.
        QWheelEvent wheel(at, box->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        for (int notch = 0; notch < 10; ++notch) {
            QApplication::sendEvent(box, &wheel);
        }
    };
    // Focus is put on the view first, so the first turn does not depend on which widget got it
    // when the dialog opened.
    view.setFocus();
    turn();
    EXPECT_EQ(box->currentIndex(), 0) << "passing over it, the wheel scrolls the page";
    EXPECT_FALSE(box->hasFocus());
    EXPECT_EQ(rig.device.settings->videoCodec(), settings::VideoCodec::auto_);
    box->setFocus();
    turn();
    EXPECT_NE(box->currentIndex(), 0) << "focused, it is the wheel's to change";
}

TEST(SettingsViewTest, ResettingTrustTwiceSucceedsWithANewGenerationEachTime) {
    UiRig rig;
    SettingsView& view = open(rig);
    // The list starts with the generation before any reset, which may be absent. After the first
    // push, size() - 2 is 0, so the first reset is compared with that starting value and the
    // second with the first.
    std::vector<std::optional<std::string>> generations{rig.device.settings->consentGeneration()};
    for (int i = 0; i < 2; ++i) {
        view.resetTrustButton()->click();
        EXPECT_EQ(rig.app->messages().text(),
                  "При следующем подключении из Tarvo потребуется разрешение.");
        generations.push_back(rig.device.settings->consentGeneration());
        ASSERT_TRUE(generations.back());
        EXPECT_NE(generations.back(), generations[generations.size() - 2]);
    }
    // The fake clock stands still between the two clicks, so 4 seconds is the full lifetime of the
    // second message too.
    rig.clock.advance(4s);
    EXPECT_EQ(rig.app->messages().text(), "") << "shown for 4 seconds";
}

TEST(SettingsViewTest, ExportWritesTheDayThroughTheChooserAndAPurgedDayIsAnError) {
    UiRig rig(true, UiRig::Files::fakeChooser);
    writeDay(rig, "2026-03-06", "old\n");
    writeDay(rig, "2026-03-07", "10:00:00 ok 40 ms\n10:00:10 fail\n");
    SettingsView& view = open(rig);
    StatsExportRow* row = view.statsExport();
    ASSERT_NE(row, nullptr);
    // The older day was written first, yet the newer one leads the list: the order comes from the
    // dates. Names in ISO form are displayed as day.month.year.
    EXPECT_EQ(items(row->dayBox()), (QStringList{"07.03.2026", "06.03.2026"}));
    EXPECT_EQ(row->selected(), QDate(2026, 3, 7)) << "the newest first";

    // The target lies among the statistics files, but its name has no day in it, so it must not
    // turn up in the list of days.
    const QString target = rig.statsDir.filePath("saved.txt");
    {
        // The old content is 52 bytes and the export 32, so writing without truncation would leave
        // 20 stale bytes at the end. The inner scope closes the file before the export opens it.
        QFile existing(target);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("an older, longer file that must be replaced entirely");
    }
    // NOLINTNEXTLINE(performance-no-automatic-move): a capture by reference, never moved
    rig.chooseFile = [&](const app::SaveFileRequest&) { return target; };
    row->exportButton()->click();
    rig.settle();
    ASSERT_EQ(rig.fileRequests.size(), 1u);
    EXPECT_EQ(rig.fileRequests[0].suggestedName, "lumora-stats-2026-03-07.txt");
    EXPECT_EQ(rig.fileRequests[0].filterLabel, "Текст");
    EXPECT_EQ(rig.fileRequests[0].extension, "txt");
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "10:00:00 ok 40 ms\n10:00:10 fail\n");
    EXPECT_EQ(rig.app->messages().text(), "Файл сохранён: " + target);
    // click() does nothing on a disabled button, so the steps below also rely on this.
    EXPECT_TRUE(row->exportButton()->isEnabled());

    // Without dismissing the success message, the check for silence after a cancel would see the
    // old text. A null chooseFile plays the user cancelling.
    rig.app->messages().dismiss();
    rig.chooseFile = nullptr;
    row->exportButton()->click();
    rig.settle();
    EXPECT_EQ(rig.app->messages().text(), "") << "cancelling says nothing";

    // The older day is chosen, then purged while the view is open.
    row->select(QDate(2026, 3, 6));
    ASSERT_TRUE(QFile::remove(rig.statsDir.filePath("stats-2026-03-06.txt")));
    // NOLINTNEXTLINE(performance-no-automatic-move): a capture by reference, never moved
    rig.chooseFile = [&](const app::SaveFileRequest&) { return target; };
    // Taking the count just before the click limits the later comparison to this one export.
    const std::size_t asked = rig.fileRequests.size();
    row->exportButton()->click();
    rig.settle();
    EXPECT_EQ(rig.app->messages().text(), "Не удалось выгрузить: записей за 06.03.2026 больше нет");
    EXPECT_EQ(rig.fileRequests.size(), asked) << "nothing to save: no chooser";
    EXPECT_EQ(items(row->dayBox()), QStringList{"07.03.2026"}) << "the list was read again";
    // With the selected day gone, the selection falls to the newest day left.
    EXPECT_EQ(row->selected(), QDate(2026, 3, 7));

    ASSERT_TRUE(QFile::remove(rig.statsDir.filePath("stats-2026-03-07.txt")));
    row->refreshButton()->click();
    EXPECT_TRUE(row->emptyNote()->isVisible());
    EXPECT_EQ(row->emptyNote()->text(), "Записей пока нет");
    EXPECT_FALSE(row->exportButton()->isVisible());
}

TEST(SettingsViewTest, InstallIdCopiesAndAboutShowsVersionServerAndUpdates) {
    UiRig rig;
    FakeUpdateFeed feed;
    SettingsView& view = open(rig, &feed);
    EXPECT_EQ(view.installId()->idLabel()->text(), "5d2c6a80-1f4e-4b7a-9c3d-0e8f7a6b5c4d");
    view.installId()->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "5d2c6a80-1f4e-4b7a-9c3d-0e8f7a6b5c4d");
    EXPECT_EQ(rig.app->messages().text(), "ID скопирован");

    AboutSection* about = view.about();
    EXPECT_EQ(about->text(), QString::fromStdString("Lumora " + core::versionLabel()) +
                                 "\nСервер: wss://broker.test:8443/ws");
    // The expected text above is built from the same label, so an empty label would match on both
    // sides; this check rules that out.
    EXPECT_FALSE(QString::fromStdString(core::versionLabel()).isEmpty());
    EXPECT_EQ(about->updateLine(), "");
    feed.set([](FakeUpdateFeed& f) { f.statusText = "Установлена последняя версия"; });
    EXPECT_EQ(about->updateLine(), "Обновления: Установлена последняя версия");
    about->checkButton()->click();
    // Comparing the whole vector also proves that opening the section started no check of its own.
    EXPECT_EQ(feed.checks, std::vector<bool>{true}) << "a manual check";
}
