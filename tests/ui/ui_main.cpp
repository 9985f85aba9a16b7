// Entry point of the screen tests: a widget application on the offscreen platform, in
// Russian, then GoogleTest.
#include <gtest/gtest.h>
#include <QApplication>

#include "app/ui/shell/russian_translations.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    lumora::ui::installRussianTranslations(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
