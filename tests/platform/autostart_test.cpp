// labels: platform device
#include <gtest/gtest.h>

#include <cstdlib>

#include <QFile>
#include <QTemporaryDir>

#include "platform/autostart.h"

using namespace lumora;

namespace {

QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(XdgAutostart, EntriesForEveryLoginAndForTheNextOneInTheUsersConfig) {
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
    const QString always = config.filePath("autostart/lumora.desktop");
    const QString once = config.filePath("autostart/lumora-once.desktop");
    auto autostart =
        platform::Autostart::create({"/opt/Lumora app/Lumora", "--config", "a\"$%.json"});
    EXPECT_FALSE(autostart->enabled()) << "off until the user turns it on";

    ASSERT_TRUE(autostart->armOnce());
    EXPECT_EQ(read(once),
              "[Desktop Entry]\nType=Application\nName=Lumora\n"
              "Exec=\"/opt/Lumora app/Lumora\" \"--config\" \"a\\\"\\$%%.json\"\n"
              "X-GNOME-Autostart-enabled=true\n");
    autostart->disarmOnce();
    EXPECT_FALSE(QFile::exists(once));

    ASSERT_TRUE(autostart->setEnabled(true));
    EXPECT_TRUE(autostart->enabled());
    EXPECT_TRUE(QFile::exists(always));
    EXPECT_TRUE(autostart->armOnce());
    EXPECT_FALSE(QFile::exists(once)) << "a standing entry starts it already; one start is enough";
    ASSERT_TRUE(autostart->setEnabled(false));
    EXPECT_FALSE(QFile::exists(always));

    // A config folder that cannot hold the autostart folder: nothing armed, and it says so.
    QFile blocker(config.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setenv("XDG_CONFIG_HOME", blocker.fileName().toUtf8().constData(), 1);
    EXPECT_FALSE(autostart->armOnce());
    EXPECT_FALSE(autostart->setEnabled(true));
    unsetenv("XDG_CONFIG_HOME");
}
