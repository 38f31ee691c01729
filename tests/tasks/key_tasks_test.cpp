// The createcertrequest and makepfx tasks through the real executable, with
// the dialogs answered from a script, checked with the openssl and NSS
// command lines.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/param_build.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "common/Base64Coder.h"
#include "common/Dialogs.h"
#include "common/OpenSslPtr.h"
#include "keys/KeyFiles.h"
#include "tasks/TaskProcessor.h"
#include "tests/support/HostProcess.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"

namespace qse::test {
namespace {

namespace fs = std::filesystem;

// Drives a certificate request and the PFX made from it end to end: the task builders write the
// XML, the fixture sends it signed to the executable, and each test checks the reply, the dialog
// transcript and the files left on disk. A request leaves a private key file in the profile
// folder, and a later makepfx run in another process finds it there through the certificate's
// public key. That file and the shared password are the link between runs, so the request has to
// come first. The tests at the end call the task processor and the key file functions directly, in
// the test's own process.
const std::string kPassword = "Key pass 1";

// The pvklen text goes in as it stands, with its own leading space, so an empty string leaves the
// attribute out altogether instead of giving it an empty value.
std::string RequestTask(const std::string& attributes, const std::string& pvklen = " pvklen=\"2048\"") {
    return "<createcertrequest><certinfo" + pvklen + "><subject>" + attributes + "</subject></certinfo>" +
           "</createcertrequest>";
}

// The value is not escaped, so a caller must not pass markup characters such as & or <.
std::string Attribute(const std::string& oid, const std::string& value) {
    return "<attribute oid=\"" + oid + "\">" + value + "</attribute>";
}

// The text may hold several certificates one after another. Their order matters: the key that
// belongs to the last one is looked for, so issuers go before the holder's certificate.
std::string PfxTask(const std::string& pem) {
    return "<makepfx><publickey>" + pem + "</publickey></makepfx>";
}

struct Outcome {
    std::string result;  // ok, cancel, error
    std::string xml;
};

// The mask drops the file type bits that st_mode also carries, so a regular file compares equal to
// plain 0600. If stat fails, the failure is recorded and the zeroed structure gives 0.
mode_t FileMode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Runs within one test share the folders of env_, which is how a makepfx run sees the key file of
// an earlier request. GoogleTest builds a new fixture for each test, so serials and transcripts
// start afresh.
class KeyTasksTest : public ::testing::Test {
protected:
    void SetUp() override { env_.writeUserSettings(signer_.trustSettings()); }

    // Each call starts a new process, so nothing but files carries over from one run to the next.
    Outcome run(const std::string& task, const std::vector<std::string>& script) {
        std::string scriptText;
        for (const auto& line : script) scriptText += line + "\n";
        WriteFile(env_.path("script"), scriptText);
        // Emptied before each run, so that a run showing no dialog leaves an empty transcript and
        // not the one before it.
        WriteFile(env_.path("transcript"), "");
        ProcessResult r = RunProcess(
            {TestHostExe(), "chrome-extension://id/"}, RequestFrame(InlinePackageRequest(signer_.sign(task))),
            {"QSE_DIALOG_SCRIPT=" + env_.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript")});
        EXPECT_EQ(r.exitCode, 0) << r.err << (r.timedOut ? " (timed out)" : "");
        auto frames = ParseReplies(r.out);
        // An EXPECT, because a function that returns a value cannot use ASSERT; the check for no
        // frames below keeps frames[0] from being read out of an empty vector.
        EXPECT_EQ(frames.size(), 1u);
        transcript_ = ReadFile(env_.path("transcript"));
        if (frames.empty()) return {};
        return {TextBetween(frames[0].result, "result=\"", "\""), frames[0].result};
    }

    // Key files in the profile folder.
    std::vector<std::string> keyFiles() const {
        std::vector<std::string> names;
        // The order of a directory listing is unspecified, so a caller with two key files must
        // tell them apart by name and not by position.
        for (const auto& entry : fs::directory_iterator(env_.path("home")))
            if (entry.path().filename().string().starts_with("pk_")) names.push_back(entry.path().string());
        return names;
    }

    // A request made through the executable, as PEM, with its key file.
    std::string makeRequest(const std::string& attributes) {
        Outcome o = run(RequestTask(attributes), {"password ok " + kPassword});
        EXPECT_EQ(o.result, "ok") << o.xml << transcript_;
        // The element holds the PEM text encoded in Base64 once more, so one decoding gives PEM
        // and not DER.
        return Base64Decode(TextBetween(o.xml, "<certrequest result=\"ok\">", "</certrequest>"));
    }

    // The request signed by the test CA (the openssl command line); the
    // certificate's PEM.
    std::string issue(const std::string& requestPem) {
        WriteFile(env_.path("req.pem"), requestPem);
        // The serial is raised before use, so the first certificate of a test gets 101 and no two
        // from one fixture share a number.
        RunChecked({"openssl", "x509", "-req", "-in", env_.path("req.pem"), "-CA", pki_.caCertPem(), "-CAkey",
                    pki_.caKeyPem(), "-set_serial", std::to_string(++serial_), "-days", "30", "-out",
                    env_.path("issued.pem")});
        return ReadFile(env_.path("issued.pem"));
    }

    TestEnv env_;
    // Members are built in order of declaration, and both this path and the one below come from
    // env_, so env_ has to stay first.
    TaskSigner signer_{env_.path("signer")};
    TestPki pki_{env_.path("pki")};
    // Holds the dialogs of the latest run only; check it before calling run again.
    std::string transcript_;
    int serial_ = 100;
};

// The steps depend on their order: a successful makepfx deletes the key file, so the refused and
// cancelled runs, which must leave it in place, come before it.
TEST_F(KeyTasksTest, RequestIssuedAndJoinedIntoAPfxThatOpenSslAndNssImport) {
    const std::string cn = "Jiří Čermák/Test";
    std::string request =
        makeRequest(Attribute("2.5.4.6", "CZ") + Attribute("2.5.4.10", "Žluťoučký kůň") + Attribute("2.5.4.3", cn));
    EXPECT_NE(transcript_.find("password: mode=0"), std::string::npos) << transcript_;
    WriteFile(env_.path("req.pem"), request);
    // Here -verify checks the request's signature against its own key, and -esc_msb turns off the
    // escaping of non-ASCII bytes, without which the search for the accented name would find
    // nothing.
    std::string subject = RunChecked({"openssl", "req", "-in", env_.path("req.pem"), "-verify", "-noout", "-subject",
                                      "-nameopt", "oneline,-esc_msb"});
    EXPECT_NE(subject.find("CN = " + cn), std::string::npos) << subject;
    std::string dump = RunChecked({"openssl", "asn1parse", "-in", env_.path("req.pem")});
    EXPECT_NE(dump.find("UTF8STRING"), std::string::npos);
    // Even the country CZ, which would fit a PrintableString, must be written as UTF8String.
    EXPECT_EQ(dump.find("PRINTABLESTRING"), std::string::npos) << dump;

    ASSERT_EQ(keyFiles().size(), 1u);
    const std::string keyFile = keyFiles()[0];
    EXPECT_EQ(FileMode(keyFile), 0600u);
    std::string issued = issue(request);
    std::string ca = ReadFile(pki_.caCertPem());

    // The issued certificate first: the issuer's key is looked for.
    Outcome wrongOrder = run(PfxTask(issued + ca), {"password ok " + kPassword, "savefile " + env_.path("x.pfx")});
    EXPECT_EQ(wrongOrder.result, "error") << wrongOrder.xml;
    EXPECT_NE(transcript_.find("RSA private key file not found"), std::string::npos) << transcript_;
    EXPECT_FALSE(fs::exists(env_.path("x.pfx")));
    // The key file is the only copy of the key, and the runs below still need it after this
    // failure.
    EXPECT_TRUE(fs::exists(keyFile));

    // Cancel at the password dialog and at the save dialog: nothing made, nothing deleted.
    for (const std::vector<std::string>& script :
         {std::vector<std::string>{"password cancel"},
          std::vector<std::string>{"password ok " + kPassword, "savefile cancel"}}) {
        Outcome cancelled = run(PfxTask(ca + issued), script);
        EXPECT_EQ(cancelled.result, "cancel") << cancelled.xml << transcript_;
        EXPECT_TRUE(fs::exists(keyFile));
        EXPECT_FALSE(fs::exists(env_.path("out.pfx")));
    }

    // Two wrong passwords, then the right one: three dialogs, one PFX.
    Outcome ok = run(PfxTask(ca + issued), {"password ok wrong1", "password ok wrong2", "password ok " + kPassword,
                                            "savefile " + env_.path("out.pfx")});
    EXPECT_EQ(ok.result, "ok") << ok.xml << transcript_;
    std::size_t dialogs = 0;
    // Moving one character past each match makes the next search find the following dialog. Two
    // wrong passwords and the right one give three matches.
    for (std::size_t at = 0; (at = transcript_.find("password: mode=2", at)) != std::string::npos; ++at) ++dialogs;
    EXPECT_EQ(dialogs, 3u) << transcript_;
    EXPECT_NE(transcript_.find("savefile: Quiravel"), std::string::npos) << transcript_;
    EXPECT_NE(transcript_.find("Save certificate (PFX)"), std::string::npos) << transcript_;
    // Once the PFX is saved, the key lives there and its separate file is gone.
    EXPECT_FALSE(fs::exists(keyFile));
    const std::string pfx = env_.path("out.pfx");
    EXPECT_EQ(FileMode(pfx), 0600u);

    // openssl lists the file's protection on standard error.
    const std::string info = RunChecked(
        {"sh", "-c", "openssl pkcs12 -in \"$1\" -info -noout -passin \"pass:$2\" 2>&1", "sh", pfx, kPassword});
    // In a PKCS #12 file the shrouded bag holds the private key, the encrypted data the
    // certificates, and the MAC covers the whole content. Each has its own algorithm, so each is
    // checked by itself.
    EXPECT_NE(info.find("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info;
    EXPECT_NE(info.find("Encrypted data: PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info;
    EXPECT_NE(info.find("MAC: sha256"), std::string::npos) << info;
    std::string contents = RunChecked({"openssl", "pkcs12", "-in", pfx, "-nodes", "-passin", "pass:" + kPassword});
    EXPECT_NE(contents.find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(contents.find("Test Root CA"), std::string::npos) << contents;

    MakeDirs(env_.path("nss"));
    // The database folder must exist before certutil fills it, and the empty password keeps the
    // tools from stopping at a prompt.
    RunChecked({"certutil", "-N", "-d", "sql:" + env_.path("nss"), "--empty-password"});
    RunChecked({"pk12util", "-i", pfx, "-d", "sql:" + env_.path("nss"), "-W", kPassword});
    std::string listed = RunChecked({"certutil", "-L", "-d", "sql:" + env_.path("nss")});
    // NSS shows the flag u for a certificate whose private key is in the database, so this proves
    // that key and certificate were imported as a pair.
    EXPECT_NE(listed.find("u,u,u"), std::string::npos) << listed;
}

TEST_F(KeyTasksTest, SubjectLimitsAndMissingParts) {
    // The letter takes two bytes in UTF-8, so 32 of them make exactly the 64 bytes allowed for a
    // common name. One more gives 66, which shows that the limit counts bytes and not letters.
    const std::string twoByte32 = [] {
        std::string s;
        for (int i = 0; i < 32; ++i) s += "č";
        return s;
    }();
    struct Case {
        const char* name;
        std::string task;
        std::string result;
        std::string message;  // in the transcript
    };
    // Limits are set per attribute: 3 bytes are too many for a country, while a domain component
    // of 300 passes. Leaving pvklen out is accepted, but 1024 fails when the key is generated.
    const Case cases[] = {
        {"three-letter country", RequestTask(Attribute("2.5.4.6", "CZE")), "error",
         "Attribute 2.5.4.6 (Country) has 3 chars in UTF-8, the size limit is 2 chars."},
        {"64-byte common name", RequestTask(Attribute("2.5.4.3", twoByte32)), "ok", ""},
        {"66-byte common name", RequestTask(Attribute("2.5.4.3", twoByte32 + "č")), "error",
         "Attribute 2.5.4.3 (Common Name) has 66 chars in UTF-8, the size limit is 64 chars."},
        {"long domain component", RequestTask(Attribute("0.9.2342.19200300.100.1.25", std::string(300, 'd'))), "ok",
         ""},
        {"no pvklen", RequestTask(Attribute("2.5.4.3", "A"), ""), "ok", ""},
        {"short pvklen", RequestTask(Attribute("2.5.4.3", "A"), " pvklen=\"1024\""), "error",
         "Could not generate RSA private key"},
        {"no oid", RequestTask(Attribute("2.5.4.3", "A") + "<attribute>B</attribute>"), "error",
         "Subject attribute 2 of the certificate request has no \"oid\" attribute."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = run(c.task, {"password ok " + kPassword});
        EXPECT_EQ(o.result, c.result) << o.xml << transcript_;
        if (!c.message.empty()) {
            EXPECT_NE(transcript_.find(c.message), std::string::npos) << transcript_;
        }
        if (c.result == "error") {
            EXPECT_EQ(o.xml.find("<certrequest result=\"ok\">"), std::string::npos);
        }
        // A subject refused before the password is asked for asks nothing.
        if (c.result == "error" && c.message.find("RSA") == std::string::npos) {
            // The short pvklen case, told apart by RSA in its message, is left out because it
            // fails at key generation and not at the subject check.
            EXPECT_EQ(transcript_.find("password:"), std::string::npos) << transcript_;
        }
    }
    // Cancelling the new password creates nothing.
    for (const auto& file : keyFiles()) fs::remove(file);
    // The successful cases above left key files behind. They are removed first, so that an empty
    // folder afterwards speaks for this cancelled run alone.
    Outcome cancelled = run(RequestTask(Attribute("2.5.4.3", "A")), {"password cancel"});
    EXPECT_EQ(cancelled.result, "cancel") << cancelled.xml;
    EXPECT_TRUE(keyFiles().empty());
}

TEST_F(KeyTasksTest, KeyFileOfAnotherKeyIsKept) {
    std::string first = issue(makeRequest(Attribute("2.5.4.3", "First")));
    ASSERT_EQ(keyFiles().size(), 1u);
    const std::string firstFile = keyFiles()[0];
    // A second request leaves the first key file in place.
    makeRequest(Attribute("2.5.4.3", "Second"));
    ASSERT_EQ(keyFiles().size(), 2u);
    const std::string secondFile = keyFiles()[0] == firstFile ? keyFiles()[1] : keyFiles()[0];
    // The first key's file holding the second key.
    std::string secondKey = ReadFile(secondFile);
    // The name still matches the first certificate, but the content is now the second key. Both
    // were sealed with the same password, so the file opens and it is the comparison of the moduli
    // that fails.
    WriteFile(firstFile, secondKey);
    Outcome o = run(PfxTask(first), {"password ok " + kPassword, "savefile " + env_.path("out.pfx")});
    EXPECT_EQ(o.result, "error") << o.xml;
    EXPECT_NE(transcript_.find("Invalid RSA private key modulus: " + firstFile), std::string::npos) << transcript_;
    EXPECT_TRUE(fs::exists(firstFile));
    EXPECT_FALSE(fs::exists(env_.path("out.pfx")));
}

// Two makepfx tasks in one process: the second fails until a new request.
TEST_F(KeyTasksTest, SecondPfxOfOneRequestFails) {
    std::string certificate = issue(makeRequest(Attribute("2.5.4.3", "Once")));
    // One processor serves both runs in this process; the fixture's run would start a new process
    // for each.
    TaskProcessor processor;
    std::optional<std::string> result;
    auto dialogs = std::make_unique<ScriptedDialogs>(
        std::vector<std::string>{"password ok " + kPassword, "savefile " + env_.path("once.pfx")});
    // Ownership moves away on the next line, so this plain pointer is kept for reading the
    // transcript, which must happen before the dialogs are replaced at the end.
    ScriptedDialogs* seen = dialogs.get();
    SetDialogs(std::move(dialogs));
    // The bare task is passed in without a signed package around it, so the caller states that it
    // is verified.
    TaskOutcome outcome = processor.runTask(PfxTask(certificate), {.verified = true});
    ASSERT_EQ(outcome.code, 0);
    result = std::move(outcome.result);
    ASSERT_TRUE(result);
    EXPECT_NE(result->find("result=\"ok\""), std::string::npos) << *result;
    outcome = processor.runTask(PfxTask(certificate), {.verified = true});
    ASSERT_EQ(outcome.code, 0);
    result = std::move(outcome.result);
    ASSERT_TRUE(result);
    EXPECT_NE(result->find("result=\"error\""), std::string::npos) << *result;
    std::string shown;
    for (const auto& line : seen->transcript()) shown += line + "\n";
    // The message names the file saved by the first run, which tells this refusal from a key file
    // that is merely missing.
    EXPECT_NE(shown.find("PFX file already saved: " + env_.path("once.pfx")), std::string::npos) << shown;
    SetDialogs(nullptr);
}

// The key number is the top 32-bit word of the modulus.
TEST(KeyFiles, KeyNumberNamesTheKeyFile) {
    TestEnv env;
    // A modulus beginning C0A1B2C3 (a public key is enough for the name).
    std::string hex = "C0A1B2C3";
    while (hex.size() < 512) hex += "5A";
    // The loop fills the number up to 512 hex digits, or 2048 bits. Its last digit would be A, an
    // even number, while an RSA modulus is odd; the change does not touch the top word.
    hex.back() = '1';
    OpenSslPtr<BIGNUM, BN_free> n(nullptr), e(nullptr);
    BIGNUM* raw = nullptr;
    ASSERT_GT(BN_hex2bn(&raw, hex.c_str()), 0);
    n.reset(raw);
    // BN_hex2bn allocates a number only when the pointer is null. Without this reset the second
    // call would write the exponent into the modulus that n already owns.
    raw = nullptr;
    ASSERT_GT(BN_hex2bn(&raw, "010001"), 0);
    e.reset(raw);
    OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    // The builder keeps references to the numbers and not copies, so n and e must live until the
    // parameters are made from it.
    ASSERT_EQ(OSSL_PARAM_BLD_push_BN(build.get(), "n", n.get()), 1);
    ASSERT_EQ(OSSL_PARAM_BLD_push_BN(build.get(), "e", e.get()), 1);
    OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()), 1);
    EvpPkeyPtr owned(key);
    // C0A1B2C3 read as an unsigned number is 3231822531. Its top bit is set, so a signed 32-bit
    // reading would come out negative and give another file name.
    EXPECT_EQ(KeyNumber(owned.get()), "3231822531");
    EXPECT_EQ(KeyFilePath(owned.get()), env.path("home") + "/pk_3231822531.pem");
}

// Keys from PEM texts: the certificate of a text that also holds a private
// key, the last of several certificates, and a key only under its password.
TEST(KeyFiles, KeysFromPemTexts) {
    TestEnv env;
    TestPki pki(env.path("pki"));
    TestPki::Issued issued = pki.issue("holder");
    const std::string certificate = ReadFile(issued.certPem), ca = ReadFile(pki.caCertPem());
    const std::string key = ReadFile(issued.keyPem);
    // The private key ahead of the certificate in the text is passed over, and the result is the
    // certificate's public key.
    EvpPkeyPtr fromCertificate = LoadCertificates(key + certificate);
    ASSERT_TRUE(fromCertificate);
    EvpPkeyPtr last = LoadCertificates(certificate + ca);
    ASSERT_TRUE(last);
    // With the holder's certificate first and the CA's last, the key must be the CA's, so its
    // number differs from the holder's.
    EXPECT_NE(KeyNumber(last.get()), KeyNumber(fromCertificate.get()));
    // A text without any certificate gives null, even though it holds a usable private key.
    EXPECT_FALSE(LoadCertificates(key));

    RunChecked(
        {"openssl", "pkcs8", "-topk8", "-in", issued.keyPem, "-passout", "pass:right", "-out", env.path("sealed.pem")});
    const std::string sealed = ReadFile(env.path("sealed.pem"));
    EXPECT_FALSE(LoadPrivateKey(Secret("wrong"), sealed));
    EvpPkeyPtr opened = LoadPrivateKey(Secret("right"), sealed);
    ASSERT_TRUE(opened);
    // A private key and its certificate share one modulus and so one number, which is how the key
    // file is found from a certificate.
    EXPECT_EQ(KeyNumber(opened.get()), KeyNumber(fromCertificate.get()));
}

}  // namespace
}  // namespace qse::test
