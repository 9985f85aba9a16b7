// lumora-release from the command line: what it makes verifies in the application, and
// bad input stops it before anything is written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/update/release_format.h"
#include "app/update/release_verifier.h"
#include "app/update/update_info.h"
#include "core/ed25519.h"
#include "core/encoding.h"
#include "core/time_stamp.h"
#include "tests/update/release_fixture.h"

using namespace lumora;
using namespace lumora::update;

namespace {

struct ToolRun {
    int code = -1;
    std::string out, err;
};

// Runs the real tool as a separate process. Each test gets a temporary directory of its own, which
// is also the tool's working directory, so the bare file names in the arguments and in read() and
// write() mean the same files.
class ReleaseTool : public ::testing::Test {
protected:
    QTemporaryDir dir;

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    ToolRun run(const QStringList& args) const {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(LUMORA_RELEASE_TOOL, args);
        EXPECT_TRUE(p.waitForFinished(20'000));
        // An exit code means something only after a normal exit. A crash becomes -1, which no test
        // expects, so it cannot pass for an orderly error.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
    }

    // A file that is missing or unreadable reads as empty, so it shows up as a mismatch in the
    // caller's comparison.
    std::string read(const char* name) const {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    void write(const char* name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }

    // keygen puts the public half next to the private one: old.key comes with old.key.pub. Only
    // the first line is the key; with no newline, find() gives npos and the whole text is kept.
    std::string publicKey(const char* keyFile) const {
        std::string text = read((std::string(keyFile) + ".pub").c_str());
        return text.substr(0, text.find('\n'));
    }
};

// An expiry days from now, as the operator would write it.
std::string daysAhead(int days, const char* zone = "Z") {
    const std::string utc =
        core::formatTimestamp(std::chrono::system_clock::now() + std::chrono::hours(24 * days));
    // The first 19 characters are the date and time down to the second, as in 2025-06-01T12:30:00.
    // Whatever follows is replaced by zone, so an empty zone yields a time without an offset,
    // which the tool must refuse.
    return utc.substr(0, 19) + zone;
}

// rest is pasted in as raw JSON after the version, so it must be empty or start with a comma.
std::string payloadWith(const std::string& expires, const std::string& rest) {
    return R"({"expires":")" + expires + R"(","exeVersion":"1.0.1005+1005")" + rest + "}";
}

}  // namespace

TEST_F(ReleaseTool, KeygenSignAndHandOverMakeDocumentsTheApplicationAccepts) {
    ASSERT_EQ(run({"keygen", "--out", "old.key"}).code, 0);
    ASSERT_EQ(run({"keygen", "--out", "new.key"}).code, 0);
    // A private key may be read and written by its owner alone. Qt reports the current user's
    // rights separately from the owner's, and here both are the same person, hence both pairs of
    // flags.
    EXPECT_EQ(QFile::permissions(dir.filePath("old.key")),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    const std::string oldKey = publicKey("old.key"), newKey = publicKey("new.key");
    ASSERT_TRUE(decodeKey(oldKey) && decodeKey(newKey));

    const std::string installer(5000, 'i');
    write("setup.exe", installer);
    // Has no digest or size: sign must work them out from the file given with --file, and the
    // checks below compare them with the real installer's hash and its 5000 bytes.
    write("payload.json", payloadWith(daysAhead(30), ""));
    const ToolRun signedByOld = run({"sign", "--key", "old.key", "--payload", "payload.json",
                                     "--file", "exe=setup.exe", "--out", "v1.json"});
    ASSERT_EQ(signedByOld.code, 0) << signedByOld.err;
    const SignedRelease first =
        ReleaseVerifier(oldKey).verify(read("v1.json"), "exe", std::chrono::system_clock::now());
    EXPECT_EQ(first.digest, update::testing::sha256Hex(installer));
    const auto info = parseVersionJson(first.payload, "exe");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->build, 1005);
    EXPECT_EQ(info->bytes, 5000);

    // A hand-over to the new key, then a description signed by it: an installation that
    // trusts the old key follows the chain.
    const ToolRun handedOver =
        run({"handover", "--key", "old.key", "--to", "new.key.pub", "--chain", "chain.json"});
    ASSERT_EQ(handedOver.code, 0) << handedOver.err;
    const auto chain = nlohmann::json::parse(read("chain.json"));
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0]["from"], oldKey);
    EXPECT_EQ(chain[0]["to"], newKey);
    // The proof covers exactly these bytes, spelt out here rather than through the shared
    // helper, so the tool and the application cannot drift together unnoticed.
    const std::string message = "lumora-release-handover-v1\n" + oldKey + "\n" + newKey + "\n";
    EXPECT_TRUE(core::ed25519Verify(*core::base64Decode(oldKey), message,
                                    *core::base64Decode(chain[0]["proof"].get<std::string>())));
    ASSERT_EQ(run({"sign", "--key", "new.key", "--payload", "payload.json", "--file",
                   "exe=setup.exe", "--chain", "chain.json", "--out", "v2.json"})
                  .code,
              0);
    // The verifier knows only the old key. Naming the new key as signer proves that it followed
    // the link in the document.
    EXPECT_EQ(ReleaseVerifier(oldKey)
                  .verify(read("v2.json"), "exe", std::chrono::system_clock::now())
                  .signer,
              newKey);
    // The old key cannot sign on top of a chain that has moved on.
    const ToolRun stale = run({"sign", "--key", "old.key", "--payload", "payload.json", "--chain",
                               "chain.json", "--out", "v3.json"});
    EXPECT_EQ(stale.code, 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("v3.json")));
}

TEST_F(ReleaseTool, BadInputIsAClearErrorAndLeavesNoDocument) {
    ASSERT_EQ(run({"keygen", "--out", "k.key"}).code, 0);
    // Complete apart from its expiry, so the date is the only thing wrong with it.
    write("past.json", R"({"expires":"2001-01-01T00:00:00Z","exeVersion":"1.0.1005+1005",
                          "exeSha256":")" +
                           std::string(64, 'a') + R"(","exeBytes":5})");
    write("notjson.json", "exeVersion=1.0.1005");
    write("nodigest.json", payloadWith(daysAhead(30), ""));
    const std::string digest = R"(,"exeSha256":")" + std::string(64, 'a') + R"(","exeBytes":5)";
    // One day past the limit of 400. The seconds between writing the file and running the tool
    // cannot bring it back under.
    write("far.json", payloadWith(daysAhead(401), digest));
    write("local.json", payloadWith(daysAhead(30, ""), digest));
    // Keeps only the date, the first ten characters, as in 2025-06-01.
    write("date.json", payloadWith(daysAhead(30).substr(0, 10), digest));
    write("garbage.key", "not a key\n");
    // Serves as the output of the failing sign runs. Its unchanged content shows that the tool
    // refuses before it opens the file for writing.
    write("old.json", "previous document");
    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    // Code 1 stands for input that cannot be used, 2 for a wrong command line. The first two cases
    // pair a bad key with an expired payload and expect the complaint about the key, so the order
    // of the tool's checks matters here.
    const Case cases[] = {
        {{"sign", "--key", "missing.key", "--payload", "past.json", "--out", "old.json"},
         1,
         "cannot read key file"},
        {{"sign", "--key", "garbage.key", "--payload", "past.json", "--out", "old.json"},
         1,
         "does not hold a signing key"},
        {{"sign", "--key", "k.key", "--payload", "notjson.json", "--out", "old.json"},
         1,
         "is not JSON"},
        {{"sign", "--key", "k.key", "--payload", "past.json", "--out", "old.json"},
         1,
         "\"expires\" is in the past"},
        {{"sign", "--key", "k.key", "--payload", "nodigest.json", "--out", "old.json"},
         1,
         "describes no installer"},
        {{"sign", "--key", "k.key", "--payload", "far.json", "--out", "old.json"},
         1,
         "\"expires\" is more than 400 days ahead"},
        {{"sign", "--key", "k.key", "--payload", "local.json", "--out", "old.json"},
         1,
         "\"expires\" must be an ISO 8601 date-time with Z or an offset"},
        {{"sign", "--key", "k.key", "--payload", "date.json", "--out", "old.json"},
         1,
         "\"expires\" must be an ISO 8601 date-time with Z or an offset"},
        {{"sign", "--key", "k.key", "--payload", "nodigest.json", "--file", "exe=none.exe", "--out",
          "old.json"},
         1,
         "cannot read installer"},
        {{"handover", "--key", "k.key", "--to", "AAAA", "--chain", "old.json"},
         1,
         "is not a public key"},
        {{"handover", "--key", "k.key", "--to", "k.key.pub", "--chain", "old.json"},
         1,
         "cannot hand over to itself"},
        {{"keygen", "--out", "k.key"}, 1, "exists already"},
        {{"sign", "--key", "k.key"}, 2, "--payload is required"},
        {{"frobnicate"}, 2, "usage"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_NE(r.err.find(c.says), std::string::npos)
            << c.args.join(' ').toStdString() << ": " << r.err;
        // Checked after every case, so the case that damaged the document is the one named in the
        // failure.
        EXPECT_EQ(read("old.json"), "previous document") << c.args.join(' ').toStdString();
    }
    // The ten are k.key and its .pub, the six payload files, garbage.key and old.json.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 10);  // nothing new either
}

// Help that was asked for succeeds and goes to standard output, whereas the usage text after an
// unknown command goes to standard error with code 2.
TEST_F(ReleaseTool, HelpIsAnAnswerOnStandardOutput) {
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
    EXPECT_TRUE(help.err.empty()) << help.err;
}
