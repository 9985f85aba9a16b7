/*
 * Checks where the program's deployment settings come from and what stops it from starting. Each
 * test writes JSON files into its own temporary folder and calls DeploymentSettings::load with the
 * arguments, the program's folder and the path of the machine-wide file. The result is either a
 * settings object with derived values, such as the broker endpoint, or a DeploymentError whose
 * text must lead the reader to the file and key at fault.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/main/deployment_settings.h"
#include "tests/testkit/test_pki.h"

using lumora::app::DeploymentError;
using lumora::app::DeploymentSettings;
using lumora::testkit::TestPki;

namespace {

// GoogleTest builds a new fixture object for each test, so no test sees files another one wrote,
// and QTemporaryDir deletes the folder with the object.
class DeploymentSettingsTest : public testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // The machine-wide file in the test's own folder, so the real /etc never counts.
    DeploymentSettings load(const QStringList& args) const {
        // The program's folder and the machine file share one directory here. They stay apart by
        // name: "lumora.json" is the file beside the program, "etc.json" the machine-wide one.
        return DeploymentSettings::load(args, dir.path(), path("etc.json"));
    }
    // Returns void because ASSERT_TRUE needs that. A failed write ends this helper but not the
    // test that called it.
    void write(const char* name, const std::string& text) const {
        ASSERT_TRUE(TestPki::writeFile(path(name).toStdString(), text));
    }
    // The message of the error that loading args raises, or "" when it loads.
    std::string failure(const QStringList& args) const {
        // Just DeploymentError is caught. Another exception type leaves the helper and fails the
        // test.
        try {
            load(args);
        } catch (const DeploymentError& e) {
            return e.what();
        }
        return {};
    }
};

}  // namespace

TEST_F(DeploymentSettingsTest, ConfigOptionThenFileBesideTheProgramThenMachineFileThenDefaults) {
    // Files are added from the weakest source to the strongest and none is removed, so each later
    // load must prefer the new file over those already there.
    const auto defaults = load({"lumora"});
    EXPECT_FALSE(defaults.brokerHost.isEmpty());
    EXPECT_EQ(defaults.updateBase, "https://" + defaults.brokerHost + ":8443/download/");
    EXPECT_TRUE(defaults.brokerPins.empty());

    write("etc.json", R"({"brokerHost": "machine.test"})");
    EXPECT_EQ(load({"lumora"}).brokerHost, "machine.test");
    write("lumora.json", R"({"brokerHost": "beside.test", "brokerPins": "a,b"})");
    write("other.json", R"({"brokerHost": "given.test"})");
    EXPECT_EQ(load({"lumora"}).brokerHost, "beside.test");
    EXPECT_EQ(load({"lumora", "--config", path("other.json")}).brokerHost, "given.test");
    EXPECT_EQ(load({"lumora", "--config=" + path("other.json")}).brokerHost, "given.test");

    const auto beside = load({"lumora"});
    EXPECT_EQ(beside.brokerEndpoint().toString(), "wss://beside.test:8443/ws");
    EXPECT_EQ(beside.brokerTrust().pins, "a,b");
    // No file here sets updateBase, so it has to follow the host that was read and not the default
    // host.
    EXPECT_EQ(beside.updateBase, "https://beside.test:8443/download/");

    // A file named on the command line must exist, unlike the other two, whose absence is passed
    // over in the first load of this test.
    EXPECT_NE(failure({"lumora", "--config", path("missing.json")}).find("missing.json"),
              std::string::npos);
    // An option without its value is an error, although lumora.json is there and could have been
    // used.
    EXPECT_FALSE(failure({"lumora", "--config"}).empty());
}

TEST_F(DeploymentSettingsTest, MachineFileTakesItsCaRelativeToItselfAndIsNamedWhenBroken) {
    const TestPki pki;
    ASSERT_TRUE(QDir(dir.path()).mkpath("etc/lumora"));
    write("etc/lumora/ca.pem", pki.caPem());
    write("etc/lumora/lumora.json", R"({"extraCaFile": "ca.pem"})");
    const QString machine = path("etc/lumora/lumora.json");
    // Calls the class directly because the fixture's helper fixes the machine file at "etc.json".
    // The "bin" folder is never created, so no file beside the program can win.
    const auto s = DeploymentSettings::load({"lumora"}, path("bin"), machine);
    EXPECT_EQ(s.extraCaFile, path("etc/lumora/ca.pem"));

    write("etc/lumora/lumora.json", R"({"brokerHost": 1})");
    try {
        DeploymentSettings::load({"lumora"}, path("bin"), machine);
        // Without this line a load that accepts the file would skip the handler and let the test
        // pass.
        ADD_FAILURE() << "a broken machine file was taken";
    } catch (const DeploymentError& e) {
        EXPECT_NE(std::string(e.what()).find(machine.toStdString()), std::string::npos) << e.what();
    }
}

// Besides reading the known keys, the load must accept "futureKey", so a file written for a newer
// program still works. The last check shows that relayOnly is false by default, so the true above
// can come just from the file.
TEST_F(DeploymentSettingsTest, EveryKeyIsReadAndUnknownKeysAreIgnored) {
    const TestPki pki;
    write("ca.pem", pki.caPem());
    write("lumora.json", R"({"brokerHost": "b.test", "brokerPins": "p1,p2",
        "extraCaFile": "ca.pem", "releaseKey": "S0VZ", "probeTarget": "https://probe.test/",
        "updateBase": "https://dl.test/download/", "relayOnly": true, "futureKey": [1, 2]})");
    const auto s = load({"lumora"});
    EXPECT_EQ(s.brokerHost, "b.test");
    EXPECT_EQ(s.brokerPins, "p1,p2");
    EXPECT_EQ(s.extraCaFile, path("ca.pem"));
    // The file is loaded at once, not just its path, and the same certificates must reach
    // brokerTrust.
    ASSERT_EQ(s.extraCaCertificates.size(), 1);
    EXPECT_EQ(s.brokerTrust().extraCaCertificates, s.extraCaCertificates);
    EXPECT_EQ(s.releaseKey, "S0VZ");
    EXPECT_EQ(s.probeTarget, "https://probe.test/");
    EXPECT_EQ(s.updateBase, "https://dl.test/download/");
    EXPECT_TRUE(s.relayOnly);
    EXPECT_FALSE(DeploymentSettings::defaults().relayOnly);
}

// Most rows give a key a wrong type or a blank value and expect the key's name. A missing CA file
// is named by its path, while one that exists but holds no certificate is reported under its key.
// In "pinA," the comma leaves an empty second pin, which makes the whole list unusable.
TEST_F(DeploymentSettingsTest, UnusableFilesStopStartUpNamingTheCause) {
    write("notca.pem", "hello");
    struct Case {
        const char* json;
        const char* named;
    };
    const Case cases[] = {
        {R"({"brokerHost": 5})", "\"brokerHost\""},
        {R"({"brokerPins": ["a", "b"]})", "\"brokerPins\""},
        {R"({"extraCaFile": true})", "\"extraCaFile\""},
        {R"({"releaseKey": null})", "\"releaseKey\""},
        {R"({"probeTarget": {}})", "\"probeTarget\""},
        {R"({"updateBase": 1.5})", "\"updateBase\""},
        {R"({"relayOnly": "yes"})", "\"relayOnly\""},
        {R"({"extraCaFile": "absent.pem"})", "absent.pem"},
        {R"({"extraCaFile": "notca.pem"})", "\"extraCaFile\""},
        {R"(["brokerHost"])", "not a JSON object"},
        {R"({"brokerHost": )", "not a JSON object"},
        {R"({"brokerHost": ""})", "\"brokerHost\""},
        {R"({"brokerHost": "  "})", "\"brokerHost\""},
        {R"({"brokerPins": ""})", "\"brokerPins\""},
        {R"({"brokerPins": "pinA,"})", "\"brokerPins\""},
        {R"({"brokerPins": ",pinB"})", "\"brokerPins\""},
    };
    for (const auto& c : cases) {
        write("lumora.json", c.json);
        const std::string message = failure({"lumora"});
        // A load that succeeds yields an empty message, in which nothing is found, so a wrongly
        // accepted file fails here too.
        EXPECT_NE(message.find(c.named), std::string::npos) << c.json << " -> " << message;
        EXPECT_NE(message.find("lumora.json"), std::string::npos) << message;
    }
}

TEST_F(DeploymentSettingsTest, AnOversizedFileIsRefusedWithoutReadingItWhole) {
    // 2 << 20 is 2,097,152 characters of host name. The text is valid JSON, so its size is the one
    // reason to refuse it.
    write("lumora.json", "{\"brokerHost\": \"" + std::string(2 << 20, 'x') + "\"}");
    std::string message = failure({"lumora"});
    // The failure output is cut to 200 characters in case the message carries the file's content.
    EXPECT_NE(message.find("too large"), std::string::npos) << message.substr(0, 200);
    EXPECT_NE(message.find("lumora.json"), std::string::npos) << message.substr(0, 200);
    // A device that never ends.
    message = failure({"lumora", "--config", "/dev/zero"});
    // The device reports no size of its own, so the limit has to hold for the bytes actually read;
    // a check of the file size beforehand would let the read run on.
    EXPECT_NE(message.find("too large"), std::string::npos) << message.substr(0, 200);
}
