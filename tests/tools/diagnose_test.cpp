// The terminal commands of the real executable: --diagnose over a store of
// both sources, manifests, browsers and a URL handler made by the test, and
// --version and --help.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "common/BuildInfo.h"
#include "tests/support/HostProcess.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

constexpr const char* kChromeId = "abcdefghijklmnopabcdefghijklmnop";

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class Diagnose : public ::testing::Test {
protected:
    void SetUp() override {
        env_.setEnv("XDG_DATA_DIRS", env_.path("datadirs"));
        env_.setEnv("XDG_CURRENT_DESKTOP", std::nullopt);
        pki_ = std::make_unique<TestPki>(env_.path("pki"));
        TestPki::Options good;
        good.subject = "/CN=Good Signer";
        auto goodCert = pki_->issue("good", good);
        auto issue = [&](const std::string& name, const std::string& cn, const std::string& start,
                         const std::string& end) {
            TestPki::Options o;
            o.subject = "/CN=" + cn;
            o.reuseKey = goodCert.keyPem;
            o.startDate = start;
            o.endDate = end;
            return pki_->issue(name, o);
        };
        std::string store = env_.path("store");
        TestPki::InstallSoftware(goodCert, store, true);
        TestPki::InstallSoftware(issue("expired", "Expired Signer", "20200101000000Z", "20210101000000Z"), store, true);
        TestPki::InstallSoftware(issue("future", "Future Signer", "20900101000000Z", "20910101000000Z"), store, true);
        TestPki::InstallSoftware(issue("nokey", "Keyless Signer", "", ""), store, false);
        // A certificate of its own key, beside the key of another one.
        TestPki::Options other;
        other.subject = "/CN=Mismatched Signer";
        TestPki::InstallSoftware(pki_->issue("mismatch", other), store, false);
        WriteFile(store + "/mismatch.key", ReadFile(goodCert.keyPem));

        token_ = std::make_unique<SoftHsmToken>(env_, env_.path("hsm"), "Diag Token");
        token_->import(issue("ontoken", "Token Signer", "", ""), "01", "With key");
        // A private key that stays hidden until login and no public key.
        token_->import(issue("lonely", "Lonely Signer", "", ""), "03", "Lonely", false, false);

        MakeDirs(env_.path("roots"));
        WriteFile(env_.path("roots/provider.pem"), ReadFile(pki_->caCertPem()));
        env_.writeUserSettings(
            "[Platform]\nCertStoreDir=sz:" + store + "\nPkcs11Modules=sz:" + SoftHsmToken::ModulePath() +
            "\nTrustedRootsDir=sz:" + env_.path("roots") + "\nAccessParameterPassphrase=sz:open sesame\n");

        manifest("config/chromium/NativeMessagingHosts", HostExe(), ChromeOrigins());
        WriteFile(env_.path("data/applications/quiravel-signing-extension.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Quiravel\nExec=" + HostExe() +
                      " %u\nMimeType=x-scheme-handler/quiravel;\n");
        WriteFile(env_.path("config/mimeapps.list"),
                  "[Default Applications]\nx-scheme-handler/quiravel=quiravel-signing-extension.desktop\n");
        env_.enableLog();

        // The browsers installed are the programs of a PATH of the test's
        // own, and the Flatpak installations are its own folders.
        browser("chromium");
        env_.setEnv("PATH", env_.path("bin"));
        env_.setEnv("FLATPAK_SYSTEM_DIR", env_.path("flatpak-system"));
    }

    void browser(const std::string& program) {
        WriteFile(env_.path("bin/" + program), "#!/bin/sh\n");
        chmod(env_.path("bin/" + program).c_str(), 0755);
    }

    // The allowed origins of a Chromium manifest: another extension beside
    // the ids this build is made for.
    static std::string ChromeOrigins() {
        std::string origins = R"("chrome-extension://)" + std::string(kChromeId) + R"(/")";
        std::stringstream buildIds(QSE_CHROME_EXTENSION_IDS);
        for (std::string id; std::getline(buildIds, id, ',');)
            if (!id.empty()) origins += R"(, "chrome-extension://)" + id + R"(/")";
        return R"("allowed_origins": [)" + origins + "]";
    }

    void manifest(const std::string& folder, const std::string& path, const std::string& ids) {
        MakeDirs(env_.path(folder));
        WriteFile(env_.path(folder + "/" QSE_NATIVE_HOST_NAME ".json"),
                  "{\"name\": \"" QSE_NATIVE_HOST_NAME "\", \"description\": \"x\", \"path\": \"" + path +
                      "\", \"type\": \"stdio\", " + ids + "}\n");
    }

    // The block of the report that starts with a line holding `start`.
    static std::string Block(const std::string& out, const std::string& start) {
        auto at = out.find(start);
        if (at == std::string::npos) return "(no " + start + ")";
        at = out.rfind('\n', at) + 1;
        auto end = out.find("\n  \"", at + 1);  // the next certificate
        auto section = out.find("\n\n", at);
        return out.substr(at, std::min(end, section) - at);
    }

    TestEnv env_;
    std::unique_ptr<TestPki> pki_;
    std::unique_ptr<SoftHsmToken> token_;
};

TEST_F(Diagnose, ReportsEveryPartAndAWrongManifest) {
    // Firefox's manifest names another program; Chromium still starts it.
    browser("firefox-esr");
    manifest("home/.mozilla/native-messaging-hosts", "/bin/true", R"("allowed_extensions": ["signer@example.org"])");
    ProcessResult r = RunProcess({HostExe(), "--diagnose"}, "", {"LD_DEBUG=files"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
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
        {"\"Mismatched Signer\"", "key does not match: mismatch.key holds the key of another certificate"},
    };
    for (const auto& [name, outcome] : certificates) {
        std::string block = Block(out, name);
        EXPECT_NE(block.find(outcome), std::string::npos) << block;
    }
    EXPECT_EQ(Block(out, "\"Mismatched Signer\"").find("    offered"), std::string::npos) << out;
    // Dates in one form whatever the locale.
    EXPECT_NE(Block(out, "\"Expired Signer\"").find("valid 2020-01-01 to 2021-01-01"), std::string::npos) << out;
    EXPECT_NE(Block(out, "\"Future Signer\"").find("valid 2090-01-01 to 2091-01-01"), std::string::npos) << out;

    // Browsers: the right manifest, the wrong one, and the URL handler.
    std::string chromium = Block(out, "Chromium (this user)");
    EXPECT_NE(chromium.find("extension ids " + std::string(kChromeId)), std::string::npos) << chromium;
    EXPECT_NE(chromium.find("    browser: " + env_.path("bin/chromium")), std::string::npos) << chromium;
    EXPECT_NE(chromium.find("    can start this program"), std::string::npos) << chromium;
    EXPECT_NE(out.find("native-messaging-hosts/" QSE_NATIVE_HOST_NAME ".json: the path is not this program"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("handler: quiravel-signing-extension.desktop (from " + env_.path("config/mimeapps.list")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Diagnostic log\n  on: " + env_.logPath()), std::string::npos) << out;
    EXPECT_NE(out.find("A browser can start this program; still to do for signing:"), std::string::npos);

    // The log names the certificate left without a key, and no dialog code was loaded.
    EXPECT_NE(env_.readLog().find("PKCS#11 certificate Lonely on token Diag Token of " + SoftHsmToken::ModulePath() +
                                  ": no private or public key object with its CKA_ID, not offered"),
              std::string::npos)
        << env_.readLog();
    EXPECT_EQ(r.err.find("qse-ui.so"), std::string::npos);
    EXPECT_EQ(r.err.find("libQt6"), std::string::npos);
    EXPECT_EQ(r.err.find("qse-net.so"), std::string::npos);
}

TEST_F(Diagnose, ExitCodeSaysWhetherAnInstalledBrowserCanStartIt) {
    const std::string chromiumManifest = "config/chromium/NativeMessagingHosts/" QSE_NATIVE_HOST_NAME ".json";
    struct Case {
        const char* name;
        std::function<void()> change;
        int exitCode;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"everything in place", [] {}, 0, {"Ready for signing."}},
        {"no roots",
         [&] { unlink(env_.path("roots/provider.pem").c_str()); },
         0,
         {"A browser can start this program", "  - no root for task packages"}},
        {"no certificate offered",
         [&] {
             for (const char* name : {"good.crt", "good.key"}) unlink(env_.path(std::string("store/") + name).c_str());
             env_.writeUserSettings("[Platform]\nCertStoreDir=sz:" + env_.path("store") +
                                    "\nPkcs11Modules=sz:\nTrustedRootsDir=sz:" + env_.path("roots") + "\n");
         },
         0,
         {"  - no certificate is offered for signing"}},
        // The URL handler stays: it is no manifest a browser starts the host by.
        {"the browser of the only manifest is not installed",
         [&] { unlink(env_.path("bin/chromium").c_str()); },
         1,
         {"    the browser is not installed\n    cannot start this program", "Not ready for signing:",
          "  - no installed browser can start this program: no browser it works with is installed"}},
        {"as installed: the manifest allows no extension yet",
         [&] {
             browser("chromium");
             manifest("config/chromium/NativeMessagingHosts", HostExe(), R"("allowed_origins": [])");
         },
         1,
         {"    ! allows no extension (\"allowed_origins\" is empty)",
          "  - no installed browser can start this program: its manifests allow no extension yet; register it with "
          "the extension's id: " +
              ReplaceAll(HostExe(), "/quiravel-signing-extension", "/quiravel-signing-extension-register") +
              " --chrome-extension "}},
        {"no manifest at all",
         [&] { unlink(env_.path(chromiumManifest).c_str()); },
         1,
         {"  - no installed browser can start this program: no browser has a manifest for it"}},
    };
    // Each case adds its change to those before it; the report says the newest.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        ProcessResult r = RunProcess({HostExe(), "--diagnose"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        for (const auto& text : c.says) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        // One finding for the browsers, and while Chromium is installed,
        // nothing of Firefox, which is not.
        std::string summary = r.out.substr(r.out.rfind("\n\n"));
        EXPECT_EQ(summary.find("allows no extension"), std::string::npos) << summary;
        if (access(env_.path("bin/chromium").c_str(), F_OK) == 0) {
            EXPECT_EQ(summary.find("--firefox-extension"), std::string::npos) << summary;
        }
    }
}

// A Flatpak browser starts the host through a launcher that leaves its
// sandbox, which it may do only with the permission the overrides grant.
TEST_F(Diagnose, FlatpakBrowserNeedsThePermissionToLeaveItsSandbox) {
    unlink(env_.path("config/chromium/NativeMessagingHosts/" QSE_NATIVE_HOST_NAME ".json").c_str());
    std::string app = env_.path("home/.var/app/org.chromium.Chromium");
    std::string launcher = app + "/data/quiravel-signing-extension/" QSE_NATIVE_HOST_NAME ".sh";
    WriteFile(launcher, "#!/bin/sh\nexec flatpak-spawn --host '" + HostExe() + "' \"$@\"\n");
    chmod(launcher.c_str(), 0755);
    manifest("home/.var/app/org.chromium.Chromium/config/chromium/NativeMessagingHosts", launcher, ChromeOrigins());
    const std::string user = env_.path("data/flatpak/overrides/org.chromium.Chromium");
    const std::string system = env_.path("flatpak-system/overrides/org.chromium.Chromium");
    const std::string fix = "flatpak override --user --talk-name=org.freedesktop.Flatpak org.chromium.Chromium";
    struct Case {
        const char* name;
        std::string systemOverride, userOverride;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {"granted by the user's override", "",
         "[Context]\nshared=network;\n\n[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n", 0,
         "granted, from " + user},
        {"taken back by the user's override", "[Session Bus Policy]\norg.freedesktop.Flatpak=talk\n",
         "[Session Bus Policy]\norg.freedesktop.Flatpak=none\n", 1, "not granted, from " + user},
        {"granted system-wide, the user's override names other things",
         "[Session Bus Policy]\norg.freedesktop.Flatpak=own\n",
         "[Session Bus Policy]\norg.freedesktop.portal.Desktop=talk\n", 0, "granted, from " + system},
        {"no override names it", "", "", 1, "cannot tell, from no override file names org.freedesktop.Flatpak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(user.c_str());
        unlink(system.c_str());
        if (!c.systemOverride.empty()) WriteFile(system, c.systemOverride);
        if (!c.userOverride.empty()) WriteFile(user, c.userOverride);
        ProcessResult r = RunProcess({HostExe(), "--diagnose"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        std::string block = Block(r.out, "Chromium (Flatpak) (this user)");
        EXPECT_NE(block.find("    browser: " + app), std::string::npos) << block;
        EXPECT_NE(block.find("permission to start programs outside its sandbox (org.freedesktop.Flatpak): " + c.says),
                  std::string::npos)
            << block;
        EXPECT_NE(block.find(c.exitCode == 0 ? "    can start this program" : "    cannot start this program"),
                  std::string::npos)
            << block;
        EXPECT_EQ(r.out.find(fix) != std::string::npos, c.exitCode != 0) << r.out;
    }
}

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
    ASSERT_EQ(frames.size(), 1u) << other.out;
    EXPECT_EQ(frames[0].response, "app-version");
}

}  // namespace
}  // namespace qse::test
