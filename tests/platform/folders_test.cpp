/*
 * Asks Folders::system for the real folders of this user, then again with XDG_DATA_HOME pointing
 * where no folder can be made. That variable belongs to the whole process, so the second test puts
 * it back.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "platform/folders.h"

TEST(Folders, TheDataFolderExistsAndIsWritableAndTheOthersAreNamed) {
    auto folders = lumora::platform::Folders::system();
    ASSERT_FALSE(folders.applicationData.empty());
    QString data = QString::fromStdString(folders.applicationData);
    EXPECT_TRUE(data.endsWith("/Lumora")) << folders.applicationData;
    QFile probe(QDir(data).filePath("write-probe"));
    ASSERT_TRUE(probe.open(QIODevice::WriteOnly)) << folders.applicationData;
    probe.remove();
    EXPECT_FALSE(folders.videos.empty());
    EXPECT_TRUE(QDir(QString::fromStdString(folders.temporary)).exists());
}

TEST(Folders, ADataFolderThatCannotBeMadeIsAnErrorNotAWrongPath) {
    QTemporaryDir home;
    // A plain file as the parent makes creation fail even for root, which a permission bit would
    // not.
    QFile blocker(home.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.filePath("not-a-folder/data").toUtf8());
    EXPECT_THROW(lumora::platform::Folders::system(), std::runtime_error);
    // A null array means the variable was unset, which differs from set but empty.
    if (saved.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", saved);
    }
}
