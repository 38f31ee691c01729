// The terminal commands of the real executable: --diagnose over a store of
// both sources, manifests and a URL handler made by the test, and --version
// and --help.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "common/BuildInfo.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

// Runs the built program as a child process and judges it by exit code, standard output, standard
// error and log. The fixture first lays out a complete setup in a temporary environment:
// certificates in a folder and on a SoftHSM token, a root, settings, a Chromium manifest and a URL
// handler. That setup alone is ready for signing, so each test spoils a part of it and looks for
// the matching words in the report. The last test needs none of this and checks how the command
// line chooses between a terminal command and the browser's channel.
constexpr const char* kChromeId = "abcdefghijklmnopabcdefghijklmnop";

class Diagnose : public ::testing::Test {
protected:
    void SetUp() override {
        // Together with the missing desktop name below, this keeps handlers installed on the
        // machine, and lists meant for one desktop only, out of the search for the URL handler.
        env_.setEnv("XDG_DATA_DIRS", env_.path("datadirs"));
        env_.setEnv("XDG_CURRENT_DESKTOP", std::nullopt);
        pki_ = std::make_unique<TestPki>(env_.path("pki"));
        TestPki::Options good;
        good.subject = "/CN=Good Signer";
        // Must come before the lambda below, which issues the other certificates over this one's
        // key.
        auto goodCert = pki_->issue("good", good);
        auto issue = [&](const std::string& name, const std::string& cn, const std::string& start,
                         const std::string& end) {
            TestPki::Options o;
            o.subject = "/CN=" + cn;
            // All certificates share one key pair, so a missing key in the report cannot come from
            // a key that does not fit. It comes from the lookup by file name or by CKA_ID, which
            // finds nothing.
            o.reuseKey = goodCert.keyPem;
            o.startDate = start;
            o.endDate = end;
            return pki_->issue(name, o);
        };
        std::string store = env_.path("store");
        TestPki::InstallSoftware(goodCert, store, true);
        TestPki::InstallSoftware(issue("expired", "Expired Signer", "20200101000000Z", "20210101000000Z"), store, true);
        TestPki::InstallSoftware(issue("future", "Future Signer", "20900101000000Z", "20910101000000Z"), store, true);
        // The last argument leaves out the key file. good.key in the same folder holds the same
        // key, yet the certificate must count as keyless, because only nokey.key would belong to
        // it.
        TestPki::InstallSoftware(issue("nokey", "Keyless Signer", "", ""), store, false);

        token_ = std::make_unique<SoftHsmToken>(env_, env_.path("hsm"), "Diag Token");
        token_->import(issue("ontoken", "Token Signer", "", ""), "01", "With key");
        // A private key that stays hidden until login and no public key.
        token_->import(issue("lonely", "Lonely Signer", "", ""), "03", "Lonely", false, false);

        MakeDirs(env_.path("roots"));
        // The test's own CA is the single root, which the report counts as "1 root".
        WriteFile(env_.path("roots/provider.pem"), ReadFile(pki_->caCertPem()));
        // Names both certificate sources, the folder and the PKCS#11 module. The passphrase is
        // there to be looked for in the report, where it must not appear.
        env_.writeUserSettings(
            "[Platform]\nCertStoreDir=sz:" + store + "\nPkcs11Modules=sz:" + SoftHsmToken::ModulePath() +
            "\nTrustedRootsDir=sz:" + env_.path("roots") + "\nAccessParameterPassphrase=sz:open sesame\n");

        // Another extension beside the ids this build is made for.
        std::string origins = R"("chrome-extension://)" + std::string(kChromeId) + R"(/")";
        std::stringstream buildIds(QSE_CHROME_EXTENSION_IDS);
        // Splits the comma-separated ids and skips empty pieces. With "a,b" the list holds three
        // origins: the constant above, then a and b, each closed by the slash that Chromium's
        // format asks for.
        for (std::string id; std::getline(buildIds, id, ',');)
            if (!id.empty()) origins += R"(, "chrome-extension://)" + id + R"(/")";
        manifest("config/chromium/NativeMessagingHosts", HostExe(), R"("allowed_origins": [)" + origins + "]");
        WriteFile(env_.path("data/applications/quiravel-signing-extension.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Quiravel\nExec=" + HostExe() +
                      " %u\nMimeType=x-scheme-handler/quiravel;\n");
        // Makes the desktop entry above the default for the scheme; the report names this file as
        // the source of its answer.
        WriteFile(env_.path("config/mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/quiravel=quiravel-signing-extension.desktop\n");
        env_.enableLog();
    }

    // The last parameter is a finished JSON member, since Chromium lists "allowed_origins" and
    // Firefox "allowed_extensions". Nothing is escaped here, so path and ids must not hold quotes
    // or backslashes of their own.
    void manifest(const std::string& folder, const std::string& path, const std::string& ids) {
        MakeDirs(env_.path(folder));
        WriteFile(env_.path(folder + "/" QSE_NATIVE_HOST_NAME ".json"),
                  "{\"name\": \"" QSE_NATIVE_HOST_NAME "\", \"description\": \"x\", \"path\": \"" + path +
                      "\", \"type\": \"stdio\", " + ids + "}\n");
    }

    // The block of the report that starts with a line holding `start`.
    static std::string Block(const std::string& out, const std::string& start) {
        auto at = out.find(start);
        // The returned text holds none of the expected words, so the caller's check fails and
        // prints what was missing.
        if (at == std::string::npos) return "(no " + start + ")";
        // Goes back to the start of the line. On the first line there is no line break to find,
        // and npos + 1 wraps to 0, the start of the text.
        at = out.rfind('\n', at) + 1;
        auto end = out.find("\n  \"", at + 1);  // the next certificate
        auto section = out.find("\n\n", at);
        // Ends at whichever comes first, the next certificate or a blank line. If neither follows,
        // both are npos and substr takes the rest.
        return out.substr(at, std::min(end, section) - at);
    }

    // Members are destroyed in reverse order, so the environment goes last, after the token and
    // the PKI whose folders lie in it.
    TestEnv env_;
    std::unique_ptr<TestPki> pki_;
    std::unique_ptr<SoftHsmToken> token_;
};

TEST_F(Diagnose, ReportsEveryPartAndFailsOnAWrongManifest) {
    // Firefox's manifest names another program.
    manifest("home/.mozilla/native-messaging-hosts", "/bin/true", R"("allowed_extensions": ["signer@example.org"])");
    // LD_DEBUG=files makes the dynamic loader write the libraries it opens to standard error,
    // which the last checks of this test search.
    ProcessResult r = RunProcess({HostExe(), "--diagnose"}, "", {"LD_DEBUG=files"});
    // Two certificates are offered and Chromium's manifest is right, yet one wrong manifest is
    // enough for 1. Without it the same setup exits with 0, as the next test shows.
    EXPECT_EQ(r.exitCode, 1);
    const std::string& out = r.out;
    EXPECT_EQ(out.rfind("Quiravel Signing Extension " QSE_PRODUCT_VERSION, 0), 0u) << out;

    // Settings with their secrets hidden.
    EXPECT_NE(out.find(env_.path("config/quiravel-signing-extension/settings.ini") + ": read"), std::string::npos);
    EXPECT_NE(out.find("AccessParameterPassphrase = [hidden]"), std::string::npos) << out;
    EXPECT_EQ(out.find("open sesame"), std::string::npos);
    EXPECT_NE(out.find("Roots that may sign task packages: " + env_.path("roots") + ", 1 root\n"), std::string::npos)
        << out;

    // The token with its flags and the certificate that has no key object.
    EXPECT_NE(out.find("token \"Diag Token\""), std::string::npos) << out;
    EXPECT_NE(out.find("initialised: yes, PIN pad: no, PIN count low: no, PIN final try: no, PIN locked: no"),
              std::string::npos)
        << out;
    // A public key object is enough evidence of a key before login, as private objects stay hidden
    // until then.
    EXPECT_NE(out.find("certificate \"With key\" (CKA_ID 01): public key object with its CKA_ID"), std::string::npos)
        << out;
    EXPECT_NE(out.find("certificate \"Lonely\" (CKA_ID 03): no private or public key object with its CKA_ID"),
              std::string::npos)
        << out;

    // Each certificate with why it is not offered.
    const std::pair<const char*, const char*> certificates[] = {
        {"\"Good Signer\"", "    offered"},
        {"\"Token Signer\"", "    offered"},
        {"\"Expired Signer\"", "not offered: expired"},
        {"\"Future Signer\"", "not offered: not valid yet"},
        {"\"Keyless Signer\"", "not offered: no key: no file nokey.key beside it"},
        {"\"Lonely Signer\"", "not offered: no key: no key object with its CKA_ID on token \"Diag Token\""},
    };
    for (const auto& [name, outcome] : certificates) {
        std::string block = Block(out, name);
        // The spaces in "    offered" matter: the word alone would also be found in "not offered:
        // expired", where a single space stands before it.
        EXPECT_NE(block.find(outcome), std::string::npos) << block;
    }

    // Browsers: the right manifest, the wrong one, and the URL handler.
    std::string chromium = Block(out, "Chromium (this user)");
    EXPECT_NE(chromium.find("extension ids " + std::string(kChromeId)), std::string::npos) << chromium;
    EXPECT_NE(chromium.find("    right"), std::string::npos) << chromium;
    EXPECT_NE(out.find("native-messaging-hosts/" QSE_NATIVE_HOST_NAME ".json: the path is not this program"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("handler: quiravel-signing-extension.desktop (from " + env_.path("config/mimeapps.list")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Diagnostic log\n  on: " + env_.logPath()), std::string::npos) << out;
    EXPECT_NE(out.find("Not ready for signing:"), std::string::npos);

    // The log names the certificate left without a key, and no dialog code was loaded.
    EXPECT_NE(env_.readLog().find("PKCS#11 certificate Lonely on token Diag Token of " + SoftHsmToken::ModulePath() +
                                  ": no private or public key object with its CKA_ID, not offered"),
              std::string::npos)
        << env_.readLog();
    // A report must work without a display or network, so the modules for both, and Qt, must stay
    // unloaded.
    EXPECT_EQ(r.err.find("qse-ui.so"), std::string::npos);
    EXPECT_EQ(r.err.find("libQt6"), std::string::npos);
    EXPECT_EQ(r.err.find("qse-net.so"), std::string::npos);
}

TEST_F(Diagnose, ExitCodeSaysWhetherSigningCanWork) {
    struct Case {
        const char* name;
        // Runs just before the program does and works on the fixture's files; nothing is put back
        // afterwards.
        std::function<void()> change;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"everything in place", [] {}, 0, "Ready for signing."},
        {"no roots", [&] { unlink(env_.path("roots/provider.pem").c_str()); }, 1, "no root for task packages"},
        {"no way to start it",
         [&] {
             // Takes away every way to start the program that the fixture made: the default
             // handler, its desktop entry and the Chromium manifest.
             unlink(env_.path("config/mimeapps.list").c_str());
             unlink(env_.path("data/applications/quiravel-signing-extension.desktop").c_str());
             unlink(env_.path("config/chromium/NativeMessagingHosts/" QSE_NATIVE_HOST_NAME ".json").c_str());
         },
         1, "no browser can start this program"},
        {"no certificate offered",
         [&] {
             // The other certificates in the folder are expired, not valid yet or without a key,
             // so this removes the only one offered from there. The new settings then name no
             // PKCS#11 module, which takes Token Signer away too.
             for (const char* name : {"good.crt", "good.key"}) unlink(env_.path(std::string("store/") + name).c_str());
             env_.writeUserSettings("[Platform]\nCertStoreDir=sz:" + env_.path("store") +
                                    "\nPkcs11Modules=sz:\nTrustedRootsDir=sz:" + env_.path("roots") + "\n");
         },
         1, "no certificate is offered for signing"},
    };
    // Each case adds its change to those before it; the report says the newest.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        ProcessResult r = RunProcess({HostExe(), "--diagnose"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        // From the second case on the root is gone and the exit code would be 1 anyway, so only
        // this text proves that the newest change was noticed.
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// The option must match as a whole: "--versions" begins with "--version" and still must not print
// the version.
TEST(TerminalCommands, VersionAndHelpPrintAndExitAnythingElseIsARunMode) {
    TestEnv env;
    ProcessResult version = RunProcess({HostExe(), "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Quiravel Signing Extension " QSE_PRODUCT_VERSION "\n");
    ProcessResult help = RunProcess({HostExe(), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--diagnose"), std::string::npos);
    // Another option is no command: the browser's channel answers.
    ProcessResult other = RunProcess({HostExe(), "--versions"}, Frame(R"({"request":"app-version","tabid":"2"})"));
    auto frames = ParseReplies(other.out);
    // Stops the test here if there is no reply, as the next line reads the first one.
    ASSERT_EQ(frames.size(), 1u) << other.out;
    EXPECT_EQ(frames[0].response, "app-version");
}

}  // namespace
}  // namespace qse::test
