#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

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
