/*
 * Runs the current test a second time in a child process that has its own hosts file, and turns
 * the child's result into one expectation in the parent. An environment variable tells the two
 * apart: the child finds it set and goes straight on, which also keeps it from starting a child of
 * its own.
 */
#include "tests/testkit/private_hosts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryFile>

namespace lumora::testkit {
namespace {

constexpr const char* kInsideVariable = "LUMORA_PRIVATE_HOSTS";

}  // namespace

bool inPrivateHosts(const std::string& hostsText) {
    if (qEnvironmentVariable(kInsideVariable) == QLatin1String("1")) {
        return true;
    }
    QTemporaryFile hosts;
    // Flushed because the child reads the file by name while this object still holds it open.
    if (!hosts.open() || hosts.write(hostsText.data(), qint64(hostsText.size())) < 0 ||
        !hosts.flush()) {
        ADD_FAILURE() << "cannot write the hosts file";
        return false;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral(R"(mount --bind "$0" /etc/hosts && exec "$@")"), hosts.fileName(),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
    const bool finished = child.waitForFinished(100'000);
    const QByteArray output = child.readAll();
    // A filter that matched nothing would pass as well; the child must have run this test.
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                output.contains("[  PASSED  ] 1 test."))
        << "the test with private host names failed:\n"
        << output.toStdString();
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    return false;
}

}  // namespace lumora::testkit
