// The diagnostic log and the boxes of real runs that handle secrets: a
// password in the task URL, a task reference, access cookies, the session
// cookie of a server that refuses to give a task, and in the URL launch the
// logins of send tasks and the cookies of their answers, posted on and
// logged with every document.
#include <gtest/gtest.h>

#include "common/Base64Coder.h"
#include "tests/support/HostProcess.h"
#include "tests/support/LocalServer.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

constexpr const char* kPassphrase = "0123456789abcdef0123456789ABCDEF";
constexpr const char* kUser = "urluser-secret";
constexpr const char* kPassword = "urlpassword-secret";
constexpr const char* kReference = "reference-secret-42";
constexpr const char* kAccess = "access-secret-7";
constexpr const char* kCookie = "refused-cookie-value";  // what /refuse sets

class LogSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.clearProxiesAndDisplay();
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        env_.writeUserSettings(signer_->trustSettings() + "AccessParameterPassphrase=sz:" + kPassphrase + "\n");
        env_.enableLog();
        server_ = std::make_unique<LocalServer>();
        ASSERT_TRUE(server_->running());
    }

    // The request with a task reference whose address carries a login.
    std::string request() const {
        std::string fas = "http://" + std::string(kUser) + ":" + kPassword +
                          "@127.0.0.1:" + std::to_string(server_->port()) + "/refuse";
        return "<task type=\"sign\"><package-url><fas>" + fas + "</fas><crid>" +
               EncryptAccessParameter(env_.root(), kPassphrase, kReference) + "</crid><acc>sid=" + kAccess +
               "</acc></package-url></task>";
    }

    void expectNoSecrets(const std::string& text, const char* where) const {
        SCOPED_TRACE(where);
        std::vector<std::string> secrets = {std::string(kUser),       std::string(kPassword), std::string(kReference),
                                            Base64Encode(kReference), std::string(kAccess),   std::string(kCookie)};
        for (const SendSecret& s : kSendSecrets) secrets.push_back(s.value);
        for (const std::string& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    }

    // The secrets of the send tasks of the URL launch, and where each one is.
    struct SendSecret {
        const char* value;
        const char* where;
    };
    static constexpr SendSecret kSendSecrets[] = {
        {"first-login-secret", "the signed send task's Authorization header"},
        {"moved-cookie-secret", "the Set-Cookie of the redirect that answers it"},
        {"answer-cookie-secret", "the Set-Cookie of its answer, in its result"},
        {"follow-login-secret", "the follow-up task's Authorization header"},
        {"follow-cookie-secret", "the follow-up task's Cookie header"},
        {"follow-user-secret", "the user information of the follow-up task's address"},
        {"moved-reference-secret", "the task reference of the follow-up's redirect"},
        {"final-cookie-secret", "the Set-Cookie of the follow-up's answer, in its result"},
    };

    // Starts the executable for a quiravel:// link with the given request.
    ProcessResult launch(const std::string& request) {
        std::string text = Base64Encode(request);
        std::string escaped;
        for (char c : text) escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
        return RunProcess({HostExe(), "quiravel://" + escaped + "/"});
    }

    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
    std::unique_ptr<LocalServer> server_;
};

TEST_F(LogSecretsTest, NativeMessagingRun) {
    ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"}, RequestFrame(request()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string log = env_.readLog();
    // The refused download was shown with the server's headers (headless: on standard error).
    EXPECT_NE(log.find("Set-Cookie: [hidden]"), std::string::npos) << log;
    EXPECT_NE(r.err.find("Set-Cookie: [hidden]"), std::string::npos) << r.err;
    std::string url = "http://[hidden]@127.0.0.1:" + std::to_string(server_->port()) + "/refuse?task=[hidden]";
    EXPECT_NE(log.find("Task: " + url + "&acc=[hidden]"), std::string::npos) << log;
    EXPECT_NE(log.find("Url: " + url), std::string::npos) << log;
    expectNoSecrets(log, "log");
    expectNoSecrets(r.err, "box");
}

TEST_F(LogSecretsTest, UrlLaunch) {
    ProcessResult r = launch(request());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string log = env_.readLog();
    EXPECT_NE(log.find("CUS: "), std::string::npos) << log;
    EXPECT_NE(log.find("Set-Cookie: [hidden]"), std::string::npos) << log;
    expectNoSecrets(log, "log");
    expectNoSecrets(r.err, "box");
}

// A signed send task whose answer comes by a redirect with cookies, posted
// as SOAP; the server answers with a follow-up send task that carries its
// own logins and is redirected with a task reference. Every line that shows
// a task, a result, a SOAP envelope or a server's answer hides them all.
TEST_F(LogSecretsTest, SendTasksOfTheUrlLaunch) {
    for (const char* dir : {"docroot", "replies", "script", "record"}) MakeDirs(env_.path(dir));
    server_ = std::make_unique<LocalServer>(
        std::vector<std::string>{"--docroot", env_.path("docroot"), "--replies", env_.path("replies"), "--script",
                                 env_.path("script"), "--record", env_.path("record")});
    ASSERT_TRUE(server_->running());
    const std::string origin = server_->origin();
    const std::string withUser = "http://follow-user-secret:pw@" + origin.substr(7);
    WriteFile(env_.path("docroot/task.p7"),
              signer_->sign("<send doc-id=\"D1\" response-url=\"/post/first\" url=\"" + origin +
                            "/seq/a\" headers=\"Authorization: Bearer first-login-secret\">ZGF0YQ==</send>"));
    WriteFile(env_.path("docroot/task.p7.type"), "application/octet-stream");
    WriteFile(env_.path("script/1"), "302 Found\nLocation: /seq/b\nSet-Cookie: M=moved-cookie-secret; Path=/\n\n");
    WriteFile(env_.path("script/2"), "200 OK\nSet-Cookie: SID=answer-cookie-secret; Path=/\n\nfirst");
    WriteFile(env_.path("replies/1"),
              "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><task>"
              "<send doc-id=\"D2\" response-url=\"/post/second\" url=\"" +
                  withUser +
                  "/seq/c\" headers=\"Authorization: Basic follow-login-secret&#13;&#10;Cookie: "
                  "k=follow-cookie-secret&#13;&#10;X-Form: 1\">ZGF0YQ==</send></task></soap:Body></soap:Envelope>");
    WriteFile(env_.path("script/3"), "307 Temporary Redirect\nLocation: /seq/d?task=moved-reference-secret\n\n");
    WriteFile(env_.path("script/4"), "200 OK\nSet-Cookie: SID=final-cookie-secret; Path=/\n\nsecond");
    WriteFile(env_.path("replies/2"), "<close/>");

    const std::string request = "<task type=\"send\"><package-url><fas>" + server_->url("/files/task.p7") +
                                "</fas><crid>" + EncryptAccessParameter(env_.root(), kPassphrase, kReference) +
                                "</crid><acc>sid=" + kAccess + "</acc></package-url></task>";
    ProcessResult r = launch(request);
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // Both sends ran and both results were posted, with the answers' cookies in them.
    std::vector<std::string> seen = RecordedRequests(env_.path("record"));
    std::vector<std::string> lines;
    for (const std::string& raw : seen) lines.push_back(raw.substr(0, raw.find(' ', raw.find(' ') + 1)));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("GET /files/task.p7?task=", 0), 0u) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"POST /seq/a", "GET /seq/b", "POST /post/first", "POST /seq/c",
                                        "POST /seq/d?task=moved-reference-secret", "POST /post/second"}));
    EXPECT_NE(seen[3].find("answer-cookie-secret"), std::string::npos) << seen[3];
    EXPECT_NE(seen[6].find("final-cookie-secret"), std::string::npos) << seen[6];

    std::string log = env_.readLog();
    for (const char* shown :
         {"Response xml: <?xml", "Task: <soap:Envelope", "Url: <soap:Envelope", "XML: <send",
          "Result xml: <appresponse result=\"ok\"><sendresult", "Authorization: [hidden]", "Set-Cookie: [hidden]",
          "Cookie: [hidden]&#13;&#10;X-Form: 1", "url=\"http://[hidden]@127.0.0.1"})
        EXPECT_NE(log.find(shown), std::string::npos) << shown << " not in:\n" << log;
    for (const SendSecret& s : kSendSecrets)
        EXPECT_EQ(log.find(s.value), std::string::npos) << s.where << " in:\n" << log;
    expectNoSecrets(log, "log");
    expectNoSecrets(r.err, "box");
}

}  // namespace
}  // namespace qse::test
