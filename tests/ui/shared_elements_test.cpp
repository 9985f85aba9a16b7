/*
 * Checks the small shared widgets on their own, without the application rig: ticking, digit
 * widths, painting, translation, selection and overflow. Time comes from a fake clock, painting is
 * read back as pixels, and input is sent as mouse clicks or signals. The overflow test is one
 * sequence in which the same row is narrowed and widened again, so its steps depend on the widths
 * set before them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/ui/widgets/brand_logo.h"
#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/notice_box.h"
#include "app/ui/widgets/overflow_row.h"
#include "app/ui/widgets/second_ticker.h"
#include "app/ui/widgets/segmented_selector.h"
#include "app/ui/widgets/theme.h"
#include "app/ui/widgets/toggle_switch.h"
#include "core/fake_clock.h"

using namespace std::chrono_literals;
using namespace lumora;
using namespace lumora::ui;

namespace {

// The widget's own painting over transparency, without the window background.
QImage paintedAlone(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the tests read alpha values, so it must be
    // cleared before rendering.
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

TEST(SharedElementsTest, TickerRunsOnlyWhileItsOwnerIsShown) {
    core::FakeClock clock;
    QWidget owner;
    std::vector<core::WallTime> ticks;
    // The clock, the owner and the vector are declared earlier and so outlive the ticker, which
    // refers to all three.
    SecondTicker ticker(clock, &owner, [&](core::WallTime now) { ticks.push_back(now); });
    clock.advance(3s);
    EXPECT_TRUE(ticks.empty()) << "hidden: no ticks";

    owner.show();
    ASSERT_EQ(ticks.size(), 1u) << "one at once when shown";
    // The default start is a whole second, so this gives the tick on showing plus those at 1 s and
    // 2 s; 2.5 s falls between ticks. The loop skips the first tick because its moment depends on
    // when the owner is shown.
    clock.advance(2500ms);
    EXPECT_EQ(ticks.size(), 3u);
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_EQ(
            std::chrono::duration_cast<core::Duration>(ticks[i].time_since_epoch()).count() % 1000,
            0)
            << "on the wall clock's whole seconds";
    }
    owner.hide();
    EXPECT_FALSE(ticker.running());
    clock.advance(5s);
    EXPECT_EQ(ticks.size(), 3u);
    // Hiding has to cancel the timer, not merely ignore it when it fires.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SharedElementsTest, NextTickFallsJustPastAWholeSecondOfTheTimeLeft) {
    const core::WallTime now = core::FakeClock::defaultStart();
    struct Case {
        core::Duration left;
        core::Duration next;
    };
    // While time is left, the wait is the part below a second plus 1 ms: 15500 ms gives 500 + 1,
    // after which 14999 ms remain and the displayed second has changed. Once the time has run out,
    // the wait is a plain 1000 ms.
    const Case cases[] = {
        {15500ms, 501ms}, {15000ms, 1ms}, {999ms, 1000ms}, {1ms, 2ms}, {-3s, 1000ms}};
    for (const Case& c : cases) {
        EXPECT_EQ(untilNextSecond(now, now + c.left), c.next) << c.left.count();
    }
    // Without a deadline the wait runs to the wall clock's next whole second: 1000 - 250 = 750 ms.
    EXPECT_EQ(untilNextSecond(now + 250ms, std::nullopt), 750ms);
}

TEST(SharedElementsTest, DigitsKeepTheirCellsAndTheLogoMayBeMissing) {
    const QFont font = themeFont(48, QFont::Bold);
    // In a proportional font "1" can be narrower than "8", so equal widths show that digits get
    // equal cells.
    EXPECT_DOUBLE_EQ(tabularWidth(font, "111 111"), tabularWidth(font, "888 888"))
        << "a ticking text never changes width";
    EXPECT_DOUBLE_EQ(tabularWidth(font, "00:59"), tabularWidth(font, "11:11"));

    BrandLogo logo;
    EXPECT_TRUE(logo.loaded()) << "built into the program";
    EXPECT_EQ(logo.size(), QSize(28, 28));
    QWidget holder;
    auto* missing = new BrandLogo(QStringLiteral(":/no/such.svg"), 28, &holder);
    EXPECT_FALSE(missing->loaded());
    const QImage blank = paintedAlone(*missing);
    EXPECT_EQ(qAlpha(blank.pixel(14, 14)), 0) << "draws nothing rather than a broken image";

    QWidget window;  // a window paints its own background whatever it is asked
    auto* notice =
        new NoticeBox(QStringLiteral("текст"), QColor(0x1F, 0x84, 0xE8), Icon::info, &window);
    notice->resize(300, 40);
    const QImage shot = paintedAlone(*notice);
    const QColor tint = QColor::fromRgba(shot.pixel(150, 2));
    // An alpha of 0.12 is about 31 of 255; the tolerance absorbs rounding to 8 bits.
    EXPECT_NEAR(tint.alphaF(), 0.12, 0.01) << "the colour at 12 %";
}

TEST(SharedElementsTest, QtsOwnTextsAreRussian) {
    // translate() returns the source text when no translator knows it, so this passes only with a
    // Russian translation installed.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Копировать"));
}

TEST(SharedElementsTest, SelectorReportsOnlyTheUsersChoiceAndTheSwitchToggles) {
    SegmentedSelector selector({"Системная", "Светлая", "Тёмная"});
    selector.resize(360, 40);
    selector.show();
    std::vector<int> chosen;
    QObject::connect(&selector, &SegmentedSelector::chosen, [&](int i) { chosen.push_back(i); });
    selector.setCurrentIndex(1);
    EXPECT_EQ(selector.currentIndex(), 1);
    EXPECT_TRUE(chosen.empty()) << "set by the program, not chosen";
    // A real click on the third segment must do both: report index 2 once and make it current.
    QTest::mouseClick(selector.findChildren<QAbstractButton*>().at(2), Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<int>{2}));
    EXPECT_EQ(selector.currentIndex(), 2);

    ToggleSwitch toggle;
    toggle.show();
    QTest::mouseClick(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isChecked());
}

TEST(SharedElementsTest, AnOverflowRowMovesWhatDoesNotFitIntoItsMenuKeepingTheHighRankLongest) {
    OverflowRow row;
    auto button = [](const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(name));
        b->setFixedSize(100, 36);
        return b;
    };
    QPushButton* keep = button("Запись");
    QPushButton* first = button("Первая");
    QPushButton* withMenu = button("С меню");
    QMenu submenu;
    QAction* entry = submenu.addAction("Пункт");
    // The row learns of a button's menu through this property, which carries the QMenu pointer.
    withMenu->setProperty("overflowMenu", QVariant::fromValue(&submenu));
    QPushButton* last = button("Последняя");
    int lastClicked = 0;
    QObject::connect(last, &QPushButton::clicked, [&] { ++lastClicked; });
    // Only this button gets a rank; it is also the leftmost, so the order of removal is tested
    // from the right.
    row.add(keep, 1);
    for (QPushButton* b : {first, withMenu, last}) {
        row.add(b);
    }
    row.show();
    auto fit = [&](int width) {
        row.resize(width, 36);
        QCoreApplication::processEvents();  // a shown window hears of its size later
    };
    // Two buttons and the "⋯" button make three items with two gaps of 4 px. All four buttons need
    // 4 * 100 + 3 * 4 = 412 px, which is why 500 fits them without it.
    const int two = 2 * 100 + row.moreButton()->sizeHint().width() + 2 * 4;
    auto out = [&] {
        std::vector<QString> names;
        for (QWidget* w : row.overflowed()) {
            names.push_back(static_cast<QPushButton*>(w)->text());
        }
        return names;
    };
    fit(500);
    EXPECT_TRUE(out().empty());
    EXPECT_TRUE(row.moreButton()->isHidden());

    // Room for two beside the "⋯": the rightmost go first, the ranked one stays.
    fit(two);
    // The names come in row order, whichever button was moved out first.
    EXPECT_EQ(out(), (std::vector<QString>{"С меню", "Последняя"}));
    EXPECT_FALSE(row.moreButton()->isHidden());
    fit(10);
    EXPECT_EQ(out(), (std::vector<QString>{"Запись", "Первая", "С меню", "Последняя"}))
        << "all gone, the ranked one last";
    fit(two);

    // The menu stands in for them: a button's entry clicks it, a menu becomes a submenu.
    QMenu* menu = row.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // The signal is emitted by hand so that the menu fills without popping up; its actions are
    // read only afterwards.
    emit menu->aboutToShow();
    const QList<QAction*> entries = menu->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->menu(), &submenu);
    EXPECT_EQ(entries[0]->text(), "С меню");
    EXPECT_EQ(entries[1]->text(), "Последняя");
    // The entry must act through the hidden button itself, so whatever is connected to its clicked
    // signal still runs.
    entries[1]->trigger();
    EXPECT_EQ(lastClicked, 1);
    EXPECT_TRUE(entry->isEnabled());

    fit(500);
    EXPECT_TRUE(out().empty()) << "with room they come back";
    EXPECT_FALSE(last->isHidden());
}
