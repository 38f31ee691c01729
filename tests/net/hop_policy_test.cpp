// Every hop of every request of the real executable is held to the policy of
// the content that ordered it: a page's server, the user's own machine and
// the task servers, each played by a local server of its own.
#include <gtest/gtest.h>

#include "common/Base64Coder.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LocalServer.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

constexpr const char* kPassphrase = "0123456789abcdef0123456789ABCDEF";

// One hop case: the send task the content orders and what the form server
// answers to it, in the order the answers are asked for (TARGET: the other
// server's origin).
struct HopCase {
    const char* name;
    std::string send;  // attributes of the send element after url and headers
    std::vector<std::string> answers;
    std::string dialog;  // a login dialog's scripted answer, if one is asked
    std::string logged;  // the refusal's log line
};

class HopPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.clearProxiesAndDisplay();
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        settings_ = signer_->trustSettings() + "AccessParameterPassphrase=sz:" + kPassphrase + "\nPkcs11Modules=sz:\n";
        env_.writeUserSettings(settings_);
        env_.enableLog();
    }

    // The form server (home) and a server that no content of it may reach
    // (other), each with an empty record.
    void startServers() {
        home_.reset();
        other_.reset();
        for (const char* dir :
             {"home/docroot", "home/replies", "home/record", "home/script", "other/docroot", "other/record"}) {
            RemoveTree(env_.path(dir));
            MakeDirs(env_.path(dir));
        }
        home_ = std::make_unique<LocalServer>(
            std::vector<std::string>{"--docroot", env_.path("home/docroot"), "--replies", env_.path("home/replies"),
                                     "--record", env_.path("home/record"), "--script", env_.path("home/script")});
        other_ = std::make_unique<LocalServer>(
            std::vector<std::string>{"--docroot", env_.path("other/docroot"), "--record", env_.path("other/record")});
        ASSERT_TRUE(home_->running() && other_->running());
        WriteFile(env_.path("other/docroot/secret"), "intranet secret");
        WriteFile(env_.path("other/docroot/secret.type"), "text/plain");
    }

    std::string target() const { return other_->origin(); }
    std::string withTarget(std::string text) const {
        for (std::size_t at; (at = text.find("TARGET")) != std::string::npos;) text.replace(at, 6, target());
        for (std::size_t at; (at = text.find("OTHERPORT")) != std::string::npos;)
            text.replace(at, 9, std::to_string(other_->port()));
        return text;
    }
    void answers(const std::vector<std::string>& texts) {
        for (std::size_t k = 0; k < texts.size(); ++k)
            WriteFile(env_.path("home/script/" + std::to_string(k + 1)), withTarget(texts[k]));
    }

    std::vector<std::string> homeRequests() const { return RecordedRequests(env_.path("home/record")); }
    std::vector<std::string> otherRequests() const { return RecordedRequests(env_.path("other/record")); }

    std::vector<std::string> dialogEnv(const std::string& script) {
        WriteFile(env_.path("script"), script);
        WriteFile(env_.path("transcript"), "");
        return {"QSE_DIALOG_SCRIPT=" + env_.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env_.path("transcript")};
    }

    std::string sendTask(const HopCase& c, const std::string& url, const std::string& headers = {}) const {
        return "<send url=\"" + XmlAttribute(withTarget(url)) + "\" headers=\"" + XmlAttribute(headers) + "\" " +
               withTarget(c.send) + ">" + Base64Encode("form data") + "</send>";
    }

    // A quiravel:// run whose verified first task is answered with an
    // unsigned follow-up task.
    void launchWithFollowUp(const std::string& followUp, const std::string& dialog,
                            const std::string& first = "<getplugininfo doc-id=\"D1\" response-url=\"/post/first\"/>") {
        WriteFile(env_.path("home/docroot/task.p7"), signer_->sign(first));
        WriteFile(env_.path("home/docroot/task.p7.type"), "application/octet-stream");
        WriteFile(env_.path("home/replies/1"),
                  "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                  "<soap:Body><task>" +
                      followUp + "</task></soap:Body></soap:Envelope>");
        std::string request = "<task type=\"getplugininfo\"><package-url><fas>" + home_->url("/files/task.p7") +
                              "</fas><crid>" + EncryptAccessParameter(env_.root(), kPassphrase, "ref-1") +
                              "</crid></package-url><version></version></task>";
        std::string text = Base64Encode(request), escaped;
        for (char c : text) escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
        ProcessResult r = RunProcess({TestHostExe(), "quiravel://" + escaped + "/"}, {},
                                     dialogEnv(dialog.empty() ? "" : dialog + "\n"));
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }

    // A native-messaging request with a signed package inline; the reply's result.
    std::string runVerified(const std::string& task, const std::string& dialog) {
        ProcessResult r = RunProcess({TestHostExe(), "chrome-extension://id/"},
                                     RequestFrame(InlinePackageRequest(signer_->sign(task))),
                                     dialogEnv(dialog.empty() ? "" : dialog + "\n"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto frames = ParseReplies(r.out);
        return frames.size() == 1 ? frames[0].result : std::string();
    }

    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
    std::unique_ptr<LocalServer> home_, other_;
    std::string settings_;
};

// A follow-up task that no signature vouches for may reach the origin of its
// run only: no redirect and no login pass carries it anywhere else, and the
// other server never hears of it.
TEST_F(HopPolicyTest, UnverifiedContentIsNeverCarriedOffItsOrigin) {
    const std::string refused = " refused: not the origin of the run";
    const HopCase cases[] = {
        {"get302", "method=\"GET\"", {"302 Found\nLocation: TARGET/files/secret\n\n"}, "", "Redirect to "},
        {"get307", "method=\"GET\"", {"307 Temporary Redirect\nLocation: TARGET/files/secret\n\n"}, "", "Redirect to "},
        {"schemerelative301",
         "method=\"GET\"",
         {"301 Moved Permanently\nLocation: //127.0.0.1:OTHERPORT/files/secret\n\n"},
         "",
         "Redirect to "},
        {"post302", "", {"302 Found\nLocation: TARGET/files/secret\n\n"}, "", "Redirect to "},
        {"token",
         "loginType=\"token\"",
         {"401\nWWW-Authenticate: hotp\n\n", "302 Found\nLocation: TARGET/files/secret\n\n"},
         "login ok user pass 123456",
         "Login pass to "},
        {"sms",
         "loginType=\"sms\"",
         {"401\nWWW-Authenticate: totpsendsms\n\n", "302 Found\nLocation: TARGET/files/secret\n\n"},
         "login ok user pass -",
         "Login pass to "},
    };
    for (const HopCase& c : cases) {
        SCOPED_TRACE(c.name);
        startServers();
        answers(c.answers);
        HopCase followUp = c;
        followUp.send += " response-url=\"/post/second\"";
        launchWithFollowUp(sendTask(followUp, home_->url("/seq/form")), c.dialog);
        EXPECT_TRUE(otherRequests().empty());
        std::string log = env_.readLog();
        EXPECT_NE(log.find(c.logged + target() + refused), std::string::npos) << log;
        EXPECT_EQ(log.find("intranet secret"), std::string::npos);
        // The form server did see the follow-up's request, and the run's results.
        bool sawForm = false;
        for (const std::string& request : homeRequests())
            sawForm = sawForm || request.find(" /seq/form ") != std::string::npos;
        EXPECT_TRUE(sawForm);
    }
}

// The data-box logins through the real executable: the login cookie is put
// on a pass whenever the cookie engine would not send it there itself (here:
// a cookie the server scoped to another path), the remembered Authorization
// header goes with the next send to the same address, and the reports are
// exactly their texts, with nothing of the secrets behind them.
TEST_F(HopPolicyTest, DataBoxLoginsCarryTheirCookieAndReportExactly) {
    struct Case {
        const char* name;
        std::string loginType;
        std::vector<std::string> answers;
        std::string dialog;
        std::vector<std::string> reports;
    };
    const std::string cookie = "Set-Cookie: IPCZ-X-COOKIE=c00kie; Path=/seq/login; Domain=127.0.0.1\n";
    const Case cases[] = {
        {"sms",
         "sms",
         {"401\nWWW-Authenticate: totpsendsms\n\n", "302 Found\nLocation: /seq/otp\n" + cookie + "\n",
          "401\nWWW-Authenticate: totp\n\n", "302 Found\nLocation: /seq/done\n\n", "200 OK\n\naccepted"},
         "login ok user pass -\nlogin ok - - 123456",
         {"Remembered auc...", "Setting auc..."}},
        {"token",
         "token",
         {"401\nWWW-Authenticate: hotp\n\n", "302 Found\nLocation: /seq/done\n" + cookie + "\n", "200 OK\n\naccepted"},
         "login ok user pass 987654",
         {"Remembered auc...", "Setting auc..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startServers();
        answers(c.answers);
        HopCase send{c.name, "loginType=\"" + c.loginType + "\"", {}, "", ""};
        std::string result = runVerified(sendTask(send, home_->url("/seq/form")), c.dialog);
        EXPECT_NE(result.find("<sendresult result=\"ok\" retcode=\"200\""), std::string::npos) << result;
        std::vector<std::string> home = homeRequests();
        ASSERT_EQ(home.size(), c.answers.size());
        // Every pass after the cookie came carries it, the form data's included.
        for (std::size_t k = 2; k < home.size(); ++k)
            EXPECT_NE(home[k].find("Cookie: IPCZ-X-COOKIE=c00kie"), std::string::npos) << home[k];
        EXPECT_NE(home.back().find("form data"), std::string::npos);
        std::string log = env_.readLog();
        for (const std::string& report : c.reports)
            EXPECT_NE(log.find("(100) " + report + "\n"), std::string::npos) << report << "\n" << log;
        EXPECT_EQ(log.find("c00kie"), std::string::npos);
    }

    // Basic: the header that the user's password gave goes with the next send
    // of the run to the same address, reported as it is put on.
    startServers();
    const std::string url = home_->url("/basic?user=anna&password=s3cret");
    HopCase basic{"basic", "response-url=\"/post/second\"", {}, "", ""};
    HopCase first{"basic", "response-url=\"/post/first\"", {}, "", ""};
    launchWithFollowUp(sendTask(basic, url), "login ok anna s3cret -", sendTask(first, url));
    std::string log = env_.readLog();
    EXPECT_NE(log.find("(100) Setting bah...\n"), std::string::npos) << log;
    int withHeader = 0;
    for (const std::string& request : homeRequests())
        withHeader += request.find("Authorization: Basic " + Base64Encode("anna:s3cret")) != std::string::npos;
    EXPECT_EQ(withHeader, 2);
}

// Signed content may be redirected to another server, but what belongs to
// the first one stays behind: the task's own Authorization and Cookie
// headers, and the password the user typed for it. No content is ever
// redirected off the web.
TEST_F(HopPolicyTest, VerifiedContentLeavesItsCredentialsBehind) {
    struct Case {
        const char* name;
        std::string url;  // of the send
        std::string headers;
        std::vector<std::string> answers;
        std::string dialog;
        bool homeSawAuthorization;
    };
    const Case cases[] = {
        {"taskheaders",
         "/seq/form",
         "Authorization: Bearer t0ken-of-home\r\nCookie: sid=c00kie-of-home\r\nProxy-Authorization: Basic cHJveHk=",
         {"302 Found\nLocation: TARGET/files/secret\n\n"},
         "",
         true},
        {"typedpassword",
         "/basic?user=anna&password=s3cret&then=TARGET/files/secret",
         "",
         {},
         "login ok anna s3cret -",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startServers();
        answers(c.answers);
        HopCase send{c.name, "method=\"GET\"", {}, "", ""};
        std::string result = runVerified(sendTask(send, home_->url(c.url), c.headers), c.dialog);
        EXPECT_NE(result.find("<sendresult result=\"ok\" retcode=\"200\""), std::string::npos) << result;
        EXPECT_NE(result.find(Base64Encode("intranet secret")), std::string::npos) << result;
        std::vector<std::string> home = homeRequests(), other = otherRequests();
        ASSERT_FALSE(home.empty());
        EXPECT_EQ(home.back().find("Authorization: ") != std::string::npos, c.homeSawAuthorization) << home.back();
        ASSERT_EQ(other.size(), 1u);
        for (const char* header : {"Authorization:", "Cookie:", "Proxy-Authorization:", "MyPassword:"})
            EXPECT_EQ(other[0].find(header), std::string::npos) << header << "\n" << other[0];
    }

    // Only http and https at every hop, whoever ordered it.
    for (const char* location :
         {"file:///etc/passwd", "gopher://127.0.0.1:OTHERPORT/1x", "dict://127.0.0.1:OTHERPORT/d:x"}) {
        SCOPED_TRACE(location);
        startServers();
        answers({std::string("302 Found\nLocation: ") + location + "\n\n"});
        HopCase send{"scheme", "method=\"GET\"", {}, "", ""};
        std::string result = runVerified(sendTask(send, home_->url("/seq/form")), "");
        EXPECT_EQ(result.find("<sendresult result=\"ok\""), std::string::npos) << result;
        EXPECT_TRUE(otherRequests().empty());
        std::string scheme = std::string(location).substr(0, std::string(location).find(':'));
        EXPECT_NE(env_.readLog().find(" refused: the scheme " + scheme + " is not allowed"), std::string::npos)
            << env_.readLog();
    }
}

// The task servers bound every hop of a task download and every preview:
// neither an open redirect on a listed host nor a preview address reaches an
// unlisted one.
TEST_F(HopPolicyTest, TaskServersBoundRedirectsAndPreviews) {
    startServers();
    env_.writeUserSettings(settings_ + "TaskServers=sz:127.0.0.1\n");
    WriteFile(env_.path("other/docroot/task.p7"), signer_->sign("<getplugininfo/>"));
    const std::string elsewhere = "http://localhost:" + std::to_string(other_->port());
    std::string url = home_->url("/redirect?to=" + elsewhere + "/files/task.p7");
    ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"},
                                 RequestFrame("<request><task>" + XmlAttribute(url) + "</task></request>"));
    auto frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u) << r.out;
    EXPECT_EQ(frames[0].result, "");
    EXPECT_EQ(homeRequests().size(), 1u);
    EXPECT_TRUE(otherRequests().empty());
    EXPECT_NE(env_.readLog().find("Redirect to " + elsewhere + " refused: not among the task servers"),
              std::string::npos)
        << env_.readLog();

    std::string result = runVerified("<choosecert><preview url=\"" + elsewhere + "/files/secret\"/></choosecert>",
                                     "preview\nsigner cancel");
    EXPECT_EQ(result, "<certificate result=\"cancel\"/>");
    EXPECT_NE(ReadFile(env_.path("transcript")).find("preview: (none)"), std::string::npos);
    EXPECT_TRUE(otherRequests().empty());
    EXPECT_NE(env_.readLog().find("Not among the task servers, preview refused"), std::string::npos);
}

}  // namespace
}  // namespace qse::test
