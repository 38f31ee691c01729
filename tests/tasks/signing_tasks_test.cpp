// The sign and choosecert tasks through the real executable, with the
// dialogs answered from a script, and the unverified-content rule in process.
#include <gtest/gtest.h>

#include <optional>

#include "common/Base64Coder.h"
#include "common/Dialogs.h"
#include "common/Settings.h"
#include "tasks/TaskProcessor.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SignedTask.h"
#include "tests/support/SigningStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

// Tests check signatures over these raw bytes, although the task carries them in Base64.
const std::string kData = "<form><amount>100</amount></form>";

// Pastes the certificate argument in as ready-made XML without escaping. An empty string therefore
// gives a task with no certificate element at all, which differs from one whose id is empty.
std::string SignTask(const std::string& certificate, const std::string& alg = "rsa-sha256") {
    return "<sign>" + certificate + "<data alg=\"" + alg + "\">" + Base64Encode(kData) + "</data></sign>";
}

// The parts of a sign or choosecert result document.
struct SignResult {
    std::string result, signature, certificateId, certificate;
    // Set for an empty SignatureValue element as well as a filled one, so a test expecting no
    // signature also fails when the reply carries the bare element.
    bool hasSignature = false;
};

// The text between two markers, from a start position; nothing when absent.
std::optional<std::string> Between(const std::string& text, const std::string& open, const std::string& close,
                                   std::size_t from = 0) {
    std::size_t at = text.find(open, from);
    if (at == std::string::npos) return std::nullopt;
    // Moves past the opening marker before looking for the closing one, since the opener may
    // itself contain the closer. For result="ok" the marker is 8 characters long and ends in a
    // quote; searching from its start would stop at that quote instead of the one after ok.
    at += open.size();
    std::size_t end = text.find(close, at);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(at, end - at);
}

// Reads the reply by text search, without an XML parser. A missing result or id becomes an empty
// string, so it fails comparisons with expected values instead of throwing.
SignResult ParseResult(const std::string& xml) {
    SignResult r;
    r.result = Between(xml, "result=\"", "\"").value_or("");
    if (auto signature = Between(xml, "<SignatureValue>", "</SignatureValue>")) {
        r.hasSignature = true;
        r.signature = Base64Decode(*signature);
    } else if (xml.find("<SignatureValue/>") != std::string::npos) {
        r.hasSignature = true;
    }
    r.certificateId = Between(xml, "<X509Certificate id=\"", "\"").value_or("");
    // Rebuilds the whole opening tag from the id just read, so the body is found only when id is
    // the sole attribute and the bracket follows it directly.
    r.certificate = Base64Decode(Between(xml, "<X509Certificate id=\"" + r.certificateId + "\">", "<").value_or(""));
    return r;
}

// Gives each test one software certificate and one token certificate, plus a signer whose trust
// settings are written together with the store's. run() passes a task through a host process and
// leaves the dialog record in transcript_, which dialogShown() and the tests then inspect.
class SigningTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        store_ = std::make_unique<SigningStore>(env_);
        // The software certificate is added before the token one; the dialog test expects its rows
        // in that order.
        softId_ = store_->addSoftware("soft");
        tokenId_ = store_->addToken("tokenrsa", "01");
        env_.writeUserSettings(signer_->trustSettings() + store_->settingsLines());
    }

    // Sends a signed package with the task through the test host; the
    // dialogs it saw go to transcript_.
    SignResult run(const std::string& task, const std::vector<std::string>& script, const TaskSigner* by = nullptr) {
        std::string scriptText;
        for (const auto& line : script) scriptText += line + "\n";
        WriteFile(env_.path("script"), scriptText);
        // Empties the transcript before the host starts, so text from an earlier run in the same
        // test cannot satisfy a check on this one.
        WriteFile(env_.path("transcript"), "");
        ProcessResult r = RunProcess(
            {TestHostExe(), "chrome-extension://id/"},
            RequestFrame(InlinePackageRequest((by ? *by : *signer_).sign(task))),
            {"QSE_DIALOG_SCRIPT=" + env_.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript")});
        // These checks are EXPECT because ASSERT can only be used in a function returning void.
        // When no reply arrives, the empty SignResult has a result that matches none of ok, cancel
        // or error.
        EXPECT_EQ(r.exitCode, 0) << r.err << (r.timedOut ? " (timed out)" : "");
        auto frames = ParseReplies(r.out);
        EXPECT_EQ(frames.size(), 1u);
        transcript_ = ReadFile(env_.path("transcript"));
        return frames.empty() ? SignResult{} : ParseResult(frames[0].result);
    }

    std::string userSettings() const { return ReadFile(UserSettingsPath()); }
    // Looks only for the certificate dialog. Other entries, such as an error message or a PIN
    // prompt, do not count.
    bool dialogShown() const { return transcript_.find("signer:") != std::string::npos; }

    // Declared first and so destroyed last, after the signer and the store that were set up inside
    // this environment.
    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
    std::unique_ptr<SigningStore> store_;
    std::string softId_, tokenId_, transcript_;
};

TEST_F(SigningTasksTest, SignByIdSignsWithoutDialogAndRemembersNothing) {
    SignResult r = run(SignTask("<certificate id=\"" + softId_ + "\"/>"), {});
    EXPECT_EQ(r.result, "ok");
    EXPECT_FALSE(dialogShown()) << transcript_;
    EXPECT_EQ(r.certificateId, softId_);
    EXPECT_TRUE(VerifiesWithCertificate(r.certificate, "sha256", kData, r.signature));
    EXPECT_EQ(userSettings().find("LastSignCert"), std::string::npos);
}

// Only a certificate meant for signing, under the task-signing roots, signs
// a package that may order a signature without asking the user.
TEST_F(SigningTasksTest, SignByIdOnlyFromAPackageOfATaskSigner) {
    // Where the signer's root is: among the task-signing roots, or only among
    // the system's roots for TLS (a bundle file, or a hashed folder).
    enum Under { TaskRoots, SystemBundle, SystemHashedFolder };
    struct Case {
        const char* name;
        std::string extensions;
        Under under;
        bool signs;
    };
    const Case cases[] = {
        {"webserver", "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n", TaskRoots, false},
        {"encryptiononly", "basicConstraints=CA:FALSE\nkeyUsage=keyEncipherment\n", TaskRoots, false},
        {"systemroots", TaskSigner::kSignerExtensions, SystemBundle, false},
        {"systemhashed", TaskSigner::kSignerExtensions, SystemHashedFolder, false},
        {"codesigning", "keyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n", TaskRoots, true},
        {"emailprotection", "keyUsage=nonRepudiation\nextendedKeyUsage=clientAuth,emailProtection\n", TaskRoots, true},
        {"anyusage", "extendedKeyUsage=anyExtendedKeyUsage\n", TaskRoots, true},
        {"nousage", "basicConstraints=CA:FALSE\n", TaskRoots, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a signer in its own folder, and its root is then placed only where the
        // case says.
        TaskSigner signer(env_.path(c.name), false, c.extensions);
        std::string systemRoots;
        if (c.under == SystemBundle) {
            systemRoots = signer.caCertPath();  // trusted for TLS, not for packages
        } else if (c.under == SystemHashedFolder) {
            systemRoots = env_.path(std::string(c.name) + "-system");
            MakeDirs(systemRoots);
            WriteFile(systemRoots + "/root.pem", ReadFile(signer.caCertPath()));
            // OpenSSL finds roots in a folder by hash-named links. Without this step the root
            // would not be found there, and the refusal would prove nothing about system roots.
            RunChecked({"openssl", "rehash", systemRoots});
        } else {
            // Named after the case, so roots of earlier cases stay beside it. The two system cases
            // write nothing here, which keeps their roots out of the task-signing folder.
            WriteFile(signer_->dir() + "/roots/" + c.name + ".pem", ReadFile(signer.caCertPath()));
        }
        // The store's lines are repeated beside the trust settings because the cases that succeed
        // still have to find softId_.
        env_.writeUserSettings("[Platform]\nSystemTrustStore=sz:" + systemRoots +
                               "\nTrustedRootsDir=sz:" + signer_->dir() + "/roots\n" + store_->settingsLines());
        SignResult r = run(SignTask("<certificate id=\"" + softId_ + "\"/>"), {}, &signer);
        EXPECT_FALSE(dialogShown()) << transcript_;
        if (c.signs) {
            EXPECT_EQ(r.result, "ok");
            EXPECT_TRUE(VerifiesWithCertificate(r.certificate, "sha256", kData, r.signature));
        } else {
            EXPECT_EQ(r.result, "error");
            EXPECT_FALSE(r.hasSignature);
            // Ties the refusal to the package signature; a bare error could also come from a
            // certificate that was not found.
            EXPECT_NE(transcript_.find("Could not verify request signature (-18)"), std::string::npos) << transcript_;
        }
    }
}

TEST_F(SigningTasksTest, EmptyIdShowsTheDialogAndRemembersTheChoice) {
    // The script answers in order: first the certificate choice, then the PIN for the token's key.
    SignResult r = run(SignTask("<certificate id=\"\"/>"), {"signer choose " + tokenId_, "password ok 1234"});
    EXPECT_EQ(r.result, "ok");
    EXPECT_TRUE(dialogShown());
    EXPECT_NE(transcript_.find("rows=" + softId_ + "," + tokenId_), std::string::npos) << transcript_;
    EXPECT_EQ(r.certificateId, tokenId_);
    EXPECT_TRUE(VerifiesWithCertificate(r.certificate, "sha256", kData, r.signature));
    EXPECT_NE(userSettings().find("LastSignCert=sz:" + tokenId_), std::string::npos) << userSettings();

    // The next dialog preselects it.
    run(SignTask(""), {"signer cancel"});
    // The first run's choice reaches this second host process through the user settings, as the
    // two share no memory.
    EXPECT_NE(transcript_.find("remembered=" + tokenId_), std::string::npos) << transcript_;
}

TEST_F(SigningTasksTest, IncompleteTaskFailsWithoutDialog) {
    // The three tasks lack the data element, spell the algorithm in capitals, and carry empty data
    // with no certificate. The second differs from a working task only in letter case, so the
    // algorithm name must match exactly.
    for (const std::string& task : {std::string("<sign><certificate id=\"" + softId_ + "\"/></sign>"),
                                    SignTask("<certificate id=\"\"/>", "RSA-SHA256"),
                                    std::string("<sign><data alg=\"rsa-sha1\"></data></sign>")}) {
        // The script offers a valid choice, so a dialog opened by mistake would be answered and
        // show up in the transcript.
        SignResult r = run(task, {"signer choose " + softId_});
        EXPECT_EQ(r.result, "error") << task;
        EXPECT_FALSE(r.hasSignature);
        EXPECT_FALSE(dialogShown()) << transcript_;
    }
}

TEST_F(SigningTasksTest, CancelledDialogSignsAndRemembersNothing) {
    SignResult r = run(SignTask(""), {"signer cancel"});
    EXPECT_EQ(r.result, "cancel");
    EXPECT_FALSE(r.hasSignature);
    EXPECT_EQ(userSettings().find("LastSignCert"), std::string::npos);
}

TEST_F(SigningTasksTest, ChooseCertReturnsTheCertificateAndNoSignature) {
    SignResult r = run("<choosecert><certificate filter=\"\"/></choosecert>", {"signer choose " + tokenId_});
    EXPECT_EQ(r.result, "ok");
    EXPECT_FALSE(r.hasSignature);
    EXPECT_EQ(r.certificateId, tokenId_);
    // Compared in Base64 so that a mismatch prints as readable text instead of raw DER bytes.
    EXPECT_EQ(Base64Encode(r.certificate),
              Base64Encode(RunChecked({"openssl", "x509", "-in", store_->certPath("tokenrsa"), "-outform", "DER"})));
    EXPECT_EQ(transcript_.find("password:"), std::string::npos) << "no PIN for choosing";
}

TEST_F(SigningTasksTest, FailedSigningKeepsTheConfirmedChoice) {
    SignResult r = run(SignTask(""), {"signer choose " + tokenId_, "password cancel"});
    // Cancelling the PIN gives error, while cancelling the certificate dialog gives cancel. The
    // choice is still stored, so remembering it does not depend on the signature succeeding.
    EXPECT_EQ(r.result, "error");
    EXPECT_NE(userSettings().find("LastSignCert=sz:" + tokenId_), std::string::npos);
}

// A task whose content did not come signed (a server's follow-up answer)
// may name a certificate, but only the user decides to sign with it.
TEST_F(SigningTasksTest, UnverifiedTaskWithIdAsksTheUser) {
    auto owned = std::make_unique<ScriptedDialogs>(std::vector<std::string>{"signer cancel"});
    // Keeps a reference because ownership moves to SetDialogs on the next line, and the transcript
    // is needed after the task has run.
    ScriptedDialogs& dialogs = *owned;
    SetDialogs(std::move(owned));
    TaskProcessor processor;
    std::optional<std::string> result =
        processor.runTask(SignTask("<certificate id=\"" + softId_ + "\"/>"), {.verified = false}).result;
    // Copied before SetDialogs(nullptr) gives up the scripted object, after which the reference
    // must not be used.
    std::vector<std::string> transcript = dialogs.transcript();
    // Done ahead of the assertions, since a failing ASSERT leaves the test at once and would keep
    // the scripted dialogs installed for later tests in this process.
    SetDialogs(nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(ParseResult(*result).result, "cancel");
    ASSERT_EQ(transcript.size(), 1u);
    // The id named by the task appears only as the preselected entry, whereas a verified package
    // with the same id signs without a dialog.
    EXPECT_NE(transcript[0].find("kind=5 remembered=" + softId_), std::string::npos);
}

}  // namespace
}  // namespace qse::test
