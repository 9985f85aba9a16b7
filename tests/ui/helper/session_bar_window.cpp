// A child for the window-manager test of the session bar: the application on fakes on the
// X display it was given, with a session let in so the bar shows. Prints the bar's window
// id and the centre of its "Завершить" in screen coordinates, then exits 0 once the
// session has ended (1 when it has not within 30 s).
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <cstdio>

#include "app/ui/home/session_bar.h"
#include "app/ui/shell/lumora_app.h"
#include "app/ui/shell/russian_translations.h"
#include "tests/ui/ui_rig.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    lumora::ui::installRussianTranslations(app);
    lumora::ui::testing::UiRig rig;
    rig.deviceWithCode();
    rig.device.incoming("s1");
    rig.settle();
    rig.device.allow(true);
    rig.settle();
    lumora::ui::SessionBar& bar = rig.app->sessionBar();
    if (!QTest::qWaitForWindowExposed(&bar, 10'000)) {
        return 1;
    }
    QTest::qWait(300);  // the window manager's frame and placement settle
    const QPushButton* end = bar.endButton();
    const QPoint at = end->mapToGlobal(end->rect().center());
    std::printf("%llu %d %d\n", static_cast<unsigned long long>(bar.winId()), at.x(), at.y());
    std::fflush(stdout);
    return QTest::qWaitFor([&] { return rig.device.service->session() == nullptr; }, 30'000) ? 0
                                                                                             : 1;
}
