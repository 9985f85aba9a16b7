// The Debian package goes to PackageKit only as a private, plain file of this user, and
// only after the check on the held file said yes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "platform/installer.h"

using lumora::platform::Installer;
using lumora::platform::InstallResult;

namespace {

InstallResult installOnce(Installer& installer, const QString& file, bool yes, int* asked) {
    InstallResult got;
    int answers = 0;
    installer.install(
        file.toStdString(),
        [&](const std::string&) {
            ++*asked;
            return yes;
        },
        [&](InstallResult r) {
            got = std::move(r);
            ++answers;
        });
    EXPECT_EQ(answers, 1);
    return got;
}

}  // namespace

TEST(PackageKitInstaller, RefusesLinksAndFilesOthersMayWriteBeforeAnyCheck) {
    QTemporaryDir dir;
    const QString package = dir.filePath("lm-update-1005.deb");
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("!<arch>\n");
    }
    auto installer = Installer::create();
    EXPECT_EQ(installer->kind(), "deb");
    int asked = 0;

    ASSERT_TRUE(QFile::link(package, dir.filePath("link.deb")));
    EXPECT_EQ(installOnce(*installer, dir.filePath("link.deb"), true, &asked).end,
              InstallResult::End::failed);
    ::chmod(package.toLocal8Bit().constData(), 0664);
    EXPECT_EQ(installOnce(*installer, package, true, &asked).end, InstallResult::End::failed);
    EXPECT_EQ(installOnce(*installer, dir.filePath("missing.deb"), true, &asked).end,
              InstallResult::End::failed);
    EXPECT_EQ(asked, 0);

    // A private file is held read-only while the check runs; a no starts nothing.
    ::chmod(package.toLocal8Bit().constData(), 0600);
    EXPECT_EQ(installOnce(*installer, package, false, &asked).end, InstallResult::End::cancelled);
    EXPECT_EQ(asked, 1);
    struct stat st {};
    ASSERT_EQ(::stat(package.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
}

// Another process of the same user renames its own file over the package while the check
// runs: the check reads the held file all the same, and nothing goes to PackageKit.
TEST(PackageKitInstaller, AFileRenamedOverThePackageIsNeitherCheckedNorInstalled) {
    QTemporaryDir dir;
    const QString package = dir.filePath("lm-update-1005.deb");
    const QString other = dir.filePath("other.deb");
    for (const auto& [path, content] :
         {std::pair{package, "checked"}, std::pair{other, "swapped"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    auto installer = Installer::create();
    QByteArray checked;
    InstallResult got;
    installer->install(
        package.toStdString(),
        [&](const std::string& held) {
            EXPECT_EQ(::rename(other.toLocal8Bit().constData(), package.toLocal8Bit().constData()),
                      0);
            QFile f(QString::fromStdString(held));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            checked = f.readAll();
            return true;
        },
        [&](InstallResult r) { got = std::move(r); });
    EXPECT_EQ(checked, "checked");
    EXPECT_EQ(got.end, InstallResult::End::failed);
    EXPECT_EQ(got.error, "файл обновления подменили во время проверки");
}
