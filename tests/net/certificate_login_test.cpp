// Client certificates in the TLS handshake: chosen in the signer dialog,
// remembered per parent URL, presented with software and token keys, and
// only to the server that asked for them.
#include <gtest/gtest.h>

#include <thread>

#include "common/Base64Coder.h"
#include "common/Dialogs.h"
#include "common/FetchUrl.h"
#include "common/Network.h"
#include "common/Settings.h"
#include "tasks/CertificateLogin.h"
#include "tasks/TaskProcessor.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LocalServer.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SignedTask.h"
#include "tests/support/SigningStore.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

TEST(ParentUrl, DropsTheLastPathSegment) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://a.example/app/form", "https://a.example/app"},
        {"https://a.example/app/form/", "https://a.example/app"},
        {"https://a.example/app", "https://a.example"},
        {"https://a.example/", "https://a.example"},
        {"https://a.example", "https://a.example"},
        {"https://a.example:8443/x?next=/y", "https://a.example:8443/x?next="},
        {"https://a.example/app//", "https://a.example/app"},
        {"a.example/app", "a.example"},
        {"a.example", "a.example"},
        {"/", ""},
        {"", ""},
    };
    for (auto [url, parent] : cases) EXPECT_EQ(ParentUrl(url), parent) << url;
}

std::vector<std::string> Lines(const std::vector<std::string>& transcript, const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& line : transcript)
        if (line.rfind(kind + ":", 0) == 0) out.push_back(line);
    return out;
}

class CertificateLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.clearProxiesAndDisplay();
        env_.enableLog();
        store_ = std::make_unique<SigningStore>(env_);
        pki_ = std::make_unique<TestPki>(env_.path("pki"));
        ASSERT_TRUE(pki_->ok);
        softId_ = store_->addSoftware("softclient");
        tokenRsaId_ = store_->addToken("tokenrsa", "01");
        tokenEcId_ = store_->addToken("tokenec", "02", true);
        // The server accepts the store's (self-issued) certificates.
        WriteFile(env_.path("clients.pem"), ReadFile(store_->certPath("softclient")) +
                                                ReadFile(store_->certPath("tokenrsa")) +
                                                ReadFile(store_->certPath("tokenec")));
        settings_ =
            "[Platform]\nSystemTrustStore=sz:\nTrustedRootsDir=sz:" + pki_->rootsDir + "\n" + store_->settingsLines();
        env_.writeUserSettings(settings_);
    }
    void TearDown() override { SetDialogs(std::make_unique<HeadlessDialogs>()); }

    // Scripted dialogs for the next sends; the transcript stays readable.
    ScriptedDialogs& script(std::vector<std::string> lines) {
        auto owned = std::make_unique<ScriptedDialogs>(std::move(lines));
        ScriptedDialogs* dialogs = owned.get();
        SetDialogs(std::move(owned));
        return *dialogs;
    }

    std::unique_ptr<LocalServer> server(const std::string& clientMode, const std::string& tlsVersion = {}) {
        std::vector<std::string> options = {"--cert",      pki_->goodCert, "--key",
                                            pki_->goodKey, clientMode,     env_.path("clients.pem")};
        if (!tlsVersion.empty()) options.insert(options.end(), {"--tls-version", tlsVersion});
        auto s = std::make_unique<LocalServer>(options);
        EXPECT_TRUE(s->running());
        return s;
    }

    // A GET through the certificate login, as the program's sends make it.
    SendOutcome send(const std::string& url, CertChoiceMap* choices, NetResponse& response) {
        CertificateLogin login(choices);
        NetSendRequest request;
        request.url = url;
        request.options = kOptionsGet;
        request.login = &login;
        request.callback = [](int, std::string&) {};
        return NetSend(request, response);
    }

    std::optional<std::string> lastLoginCert() const {
        std::string id;
        if (!ReadSetting(kSettingsKey, &id, nullptr, "LastLoginCert")) return std::nullopt;
        return id;
    }

    TestEnv env_;
    std::unique_ptr<SigningStore> store_;
    std::unique_ptr<TestPki> pki_;
    std::string settings_, softId_, tokenRsaId_, tokenEcId_;
};

// Chosen once in the dialog, then taken from the choices: the server sees
// the certificate both times, under either protocol version and key kind.
TEST_F(CertificateLoginTest, ChosenOnceThenTakenFromTheChoices) {
    struct Case {
        const char* name;
        const char* tls;
        const char* cn;
        std::string id;
        bool token;
    };
    const Case cases[] = {
        {"software 1.2", "1.2", "softclient", softId_, false},
        {"software 1.3", "1.3", "softclient", softId_, false},
        {"token rsa 1.2", "1.2", "tokenrsa", tokenRsaId_, true},
        {"token rsa 1.3", "1.3", "tokenrsa", tokenRsaId_, true},
        {"token ec 1.2", "1.2", "tokenec", tokenEcId_, true},
        {"token ec 1.3", "1.3", "tokenec", tokenEcId_, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env_.writeUserSettings(settings_);
        auto s = server("--require-client-cert", c.tls);
        const std::string url = s->url("/clientcert/app/form");
        const std::string parent = s->url("/clientcert/app");
        CertChoiceMap choices;

        std::vector<std::string> lines = {"signer choose " + c.id};
        if (c.token) lines.push_back(std::string("password ok ") + SigningStore::kPin);
        ScriptedDialogs& first = script(lines);
        NetResponse r;
        EXPECT_EQ(send(url, &choices, r), SendOutcome::Ok);
        EXPECT_EQ(r.body, c.cn);
        auto signer = Lines(first.transcript(), "signer");
        ASSERT_EQ(signer.size(), 1u);
        EXPECT_EQ(signer[0].rfind("signer: kind=7 ", 0), 0u) << signer[0];
        EXPECT_NE(signer[0].find(" target=" + parent), std::string::npos) << signer[0];
        EXPECT_EQ(Lines(first.transcript(), "password").size(), c.token ? 1u : 0u);
        EXPECT_EQ(lastLoginCert(), c.id);
        EXPECT_EQ(choices, (CertChoiceMap{{parent, c.id}}));

        // The next send of the same caller: no dialog, only the token's PIN again.
        ScriptedDialogs& second =
            script(c.token ? std::vector<std::string>{std::string("password ok ") + SigningStore::kPin}
                           : std::vector<std::string>{});
        EXPECT_EQ(send(url, &choices, r), SendOutcome::Ok);
        EXPECT_EQ(r.body, c.cn);
        EXPECT_TRUE(Lines(second.transcript(), "signer").empty());
    }
}

// The send task logs in with the same choice: the first send of a process
// asks in the dialog, the next one to the same place takes it from the
// process's choices.
TEST_F(CertificateLoginTest, SendTasksOfOneProcessChooseOnce) {
    auto s = server("--require-client-cert", "1.3");
    const std::string task = "<send url=\"" + s->url("/clientcert/app/form") + "\" headers=\"X-A: b\" method=\"GET\">" +
                             Base64Encode("form") + "</send>";
    ScriptedDialogs& dialogs = script({"signer choose " + tokenEcId_, std::string("password ok ") + SigningStore::kPin,
                                       std::string("password ok ") + SigningStore::kPin});
    TaskProcessor p;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::optional<std::string> result = p.runTask(task, {.verified = true}).result;
        ASSERT_TRUE(result);
        EXPECT_NE(result->find(">" + Base64Encode("tokenec") + "</sendresult>"), std::string::npos) << *result;
    }
    EXPECT_EQ(Lines(dialogs.transcript(), "signer").size(), 1u);
    EXPECT_EQ(lastLoginCert(), tokenEcId_);
}

// No certificate reaches the server when the user cancels or no dialog can
// be shown; the choice is not remembered either way. The dialog names the
// server without the password a URL may carry.
TEST_F(CertificateLoginTest, NoChoiceMeansNoCertificateAndNothingRemembered) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        SendOutcome outcome;
        std::string userInfo;
    };
    const Case cases[] = {
        {"cancelled", {"signer cancel"}, SendOutcome::Cancelled, ""},
        {"not shown", {}, SendOutcome::ServerError, ""},  // the server insists on a certificate
        {"cancelled, password in the url", {"signer cancel"}, SendOutcome::Cancelled, "user:S3cr3t@"},
    };
    auto s = server("--require-client-cert");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDialogs& dialogs = script(c.script);
        CertChoiceMap choices;
        NetResponse r;
        std::string url = "https://" + c.userInfo + s->origin().substr(8) + "/clientcert/app/form";
        EXPECT_EQ(send(url, &choices, r), c.outcome);
        auto signer = Lines(dialogs.transcript(), "signer");
        ASSERT_EQ(signer.size(), 1u);
        EXPECT_EQ(signer[0].find("S3cr3t"), std::string::npos) << signer[0];
        EXPECT_TRUE(choices.empty());
        EXPECT_EQ(lastLoginCert(), std::nullopt);
        EXPECT_EQ(ReadFile(UserSettingsPath()).find("LastLoginCert"), std::string::npos);
    }
}

// A certificate chosen for one server is not handed to the server that a
// redirect leads to, even when that one asks for a certificate too: it is
// asked for again, for its own address.
TEST_F(CertificateLoginTest, RedirectedRequestDoesNotCarryTheCertificateToAnotherServer) {
    auto asking = server("--require-client-cert");
    auto other = server("--optional-client-cert");
    const std::string target = other->url("/clientcert/elsewhere/page");
    std::string encoded;
    for (char ch : target)
        encoded += ch == ':' ? std::string("%3A") : ch == '/' ? std::string("%2F") : std::string(1, ch);
    ScriptedDialogs& dialogs = script({"signer choose " + softId_});  // the second question goes unanswered
    CertChoiceMap choices;
    NetResponse r;
    EXPECT_EQ(send(asking->url("/redirect?to=" + encoded), &choices, r), SendOutcome::Ok);
    EXPECT_EQ(r.body, "none");
    auto signer = Lines(dialogs.transcript(), "signer");
    ASSERT_EQ(signer.size(), 2u);
    EXPECT_NE(signer[0].find(" target=" + asking->origin()), std::string::npos) << signer[0];
    EXPECT_NE(signer[1].find(" target=" + other->url("/clientcert/elsewhere")), std::string::npos) << signer[1];
    // What succeeded there did so without a certificate: nothing is remembered for it.
    EXPECT_TRUE(choices.empty());

    // Given a choice of its own, the other server gets that one.
    ScriptedDialogs& again = script(
        {"signer choose " + softId_, "signer choose " + tokenRsaId_, std::string("password ok ") + SigningStore::kPin});
    EXPECT_EQ(send(asking->url("/redirect?to=" + encoded), &choices, r), SendOutcome::Ok);
    EXPECT_EQ(r.body, "tokenrsa");
    EXPECT_EQ(Lines(again.transcript(), "signer").size(), 2u);
    EXPECT_EQ(choices, (CertChoiceMap{{other->url("/clientcert/elsewhere"), tokenRsaId_}}));
}

// Records on which threads the dialogs were asked.
class ThreadRecordingDialogs : public ScriptedDialogs {
public:
    using ScriptedDialogs::ScriptedDialogs;
    SignerDialogResult signer(const SignerDialogRequest& request) override {
        askedOn.push_back(std::this_thread::get_id());
        return ScriptedDialogs::signer(request);
    }
    PasswordResult password(const PasswordRequest& request) override {
        askedOn.push_back(std::this_thread::get_id());
        return ScriptedDialogs::password(request);
    }
    std::vector<std::thread::id> askedOn;
};

// A download runs on a worker thread; the certificate choice and the PIN
// are asked on the thread that owns the dialogs.
TEST_F(CertificateLoginTest, DownloadAsksOnTheDialogsThread) {
    auto s = server("--require-client-cert", "1.3");
    auto owned = std::make_unique<ThreadRecordingDialogs>(
        std::vector<std::string>{"signer choose " + tokenRsaId_, std::string("password ok ") + SigningStore::kPin});
    ThreadRecordingDialogs* dialogs = owned.get();
    SetDialogs(std::move(owned));
    CertificateLogin login(nullptr);
    NetResponse r;
    EXPECT_EQ(FetchUrl(s->url("/clientcert/x"), r, 113, false, &login), 8u);
    EXPECT_EQ(r.body, "tokenrsa");
    EXPECT_EQ(dialogs->askedOn, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

// A token key that wants its PIN for every signature: the handshake's
// signature asks for it once more, also from a download's worker, on the
// dialogs' thread; the server gets the certificate.
TEST_F(CertificateLoginTest, KeyWithAPinForEverySignatureSignsTheHandshake) {
    // The test token signs with RSA: a client certificate of the test CA for
    // an RSA key, with the key usage that the certificate list shows.
    const std::string dir = env_.path("pki"), key = dir + "/faulty.key", cert = dir + "/faulty.crt";
    WriteFile(dir + "/faulty.ext", "keyUsage=nonRepudiation,digitalSignature\nextendedKeyUsage=clientAuth\n");
    ASSERT_TRUE(RunOpenssl(
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", dir + "/faulty.csr", "-subj", "/CN=faulty"}));
    ASSERT_TRUE(RunOpenssl({"x509", "-req", "-in", dir + "/faulty.csr", "-CA", pki_->caCert, "-CAkey", dir + "/ca.key",
                            "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", dir + "/faulty.ext"}));
    MakeDirs(env_.path("empty-store"));
    env_.setEnv("QSE_FAULTY_PKCS11_CERT", cert);
    env_.setEnv("QSE_FAULTY_PKCS11_KEY", key);
    env_.setEnv("QSE_FAULTY_PKCS11_FAULT", "alwaysauth");
    env_.writeUserSettings("[Platform]\nSystemTrustStore=sz:\nTrustedRootsDir=sz:" + pki_->rootsDir +
                           "\nCertStoreDir=sz:" + env_.path("empty-store") +
                           "\nPkcs11Modules=sz:" QSE_FAULTY_PKCS11 "\n");
    LocalServer s({"--cert", pki_->goodCert, "--key", pki_->goodKey, "--require-client-cert", pki_->caCert,
                   "--tls-version", "1.3"});
    ASSERT_TRUE(s.running());
    auto owned = std::make_unique<ThreadRecordingDialogs>(
        std::vector<std::string>{"signer first", "password ok 1234", "password ok 1234"});
    ThreadRecordingDialogs* dialogs = owned.get();
    SetDialogs(std::move(owned));
    CertificateLogin login(nullptr);
    NetResponse r;
    EXPECT_GT(FetchUrl(s.url("/clientcert/x"), r, 113, false, &login), 0u);
    EXPECT_EQ(r.body, "faulty");
    const std::vector<std::string> passwords = Lines(dialogs->transcript(), "password");
    ASSERT_EQ(passwords.size(), 2u);
    EXPECT_NE(passwords[1].find("asks for the PIN for this signature"), std::string::npos) << passwords[1];
    EXPECT_EQ(dialogs->askedOn, (std::vector<std::thread::id>(3, std::this_thread::get_id())));
}

// The real executable started for a quiravel:// link, against a form server
// that wants a client certificate for every connection: the task download
// and the result post each ask (neither keeps choices), and the server gets
// the chosen certificate with both.
TEST_F(CertificateLoginTest, UrlLaunchDownloadsAndPostsWithTheChosenCertificate) {
    const std::string passphrase = "0123456789abcdef0123456789ABCDEF";
    TaskSigner signer(env_.path("tasksigner"));
    for (const char* dir : {"docroot", "replies", "record"}) MakeDirs(env_.path(dir));
    env_.writeUserSettings("[Platform]\nSystemTrustStore=sz:" + pki_->caCert + "\nTrustedRootsDir=sz:" + signer.dir() +
                           "/roots\n" + store_->settingsLines() + "AccessParameterPassphrase=sz:" + passphrase + "\n");
    WriteFile(env_.path("docroot/task.p7"), signer.sign("<getplugininfo doc-id=\"D1\" response-url=\"/post/first\"/>"));
    WriteFile(env_.path("replies/1"), "<close/>");
    LocalServer s({"--cert", pki_->goodCert, "--key", pki_->goodKey, "--require-client-cert", env_.path("clients.pem"),
                   "--docroot", env_.path("docroot"), "--replies", env_.path("replies"), "--record",
                   env_.path("record")});
    ASSERT_TRUE(s.running());

    std::string request = "<task type=\"getplugininfo\"><package-url><fas>" + s.url("/files/task.p7") + "</fas><crid>" +
                          EncryptAccessParameter(env_.root(), passphrase, "ref-1") + "</crid></package-url></task>";
    std::string escaped;
    for (char c : Base64Encode(request))
        escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    WriteFile(env_.path("script"), "signer choose " + softId_ + "\nsigner choose " + softId_ + "\n");
    WriteFile(env_.path("transcript"), "");
    ProcessResult r =
        RunProcess({TestHostExe(), "quiravel://" + escaped + "/"}, {},
                   {"QSE_DIALOG_SCRIPT=" + env_.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript")});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    std::vector<std::string> requests = RecordedRequests(env_.path("record"));
    ASSERT_EQ(requests.size(), 2u) << ReadFile(env_.path("transcript"));
    const std::string& download = requests[0];
    const std::string& post = requests[1];
    EXPECT_EQ(download.rfind("GET /files/task.p7?task=", 0), 0u) << download;
    EXPECT_NE(download.find("\r\nX-Test-Client-Certificate: softclient\r\n"), std::string::npos) << download;
    EXPECT_EQ(post.rfind("POST /post/first HTTP/1.1\r\n", 0), 0u) << post;
    EXPECT_NE(post.find("\r\nX-Test-Client-Certificate: softclient\r\n"), std::string::npos) << post;
    EXPECT_NE(post.find("result=\"ok\""), std::string::npos) << post;

    std::string transcript = ReadFile(env_.path("transcript"));
    EXPECT_NE(transcript.find("signer: kind=7 remembered= rows="), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(" target=" + s.url("/files\n")), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("signer: kind=7 remembered=" + softId_ + " rows="), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(" target=" + s.url("/post\n")), std::string::npos) << transcript;
    EXPECT_EQ(lastLoginCert(), softId_);
}

}  // namespace
}  // namespace qse::test
