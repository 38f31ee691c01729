// The diagnostic log and the boxes of real runs that handle secrets: a
// password in the task URL, a task reference, access cookies and the session
// cookie of a server that refuses to give a task.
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
        for (const std::string& secret : {std::string(kUser), std::string(kPassword), std::string(kReference),
                                          Base64Encode(kReference), std::string(kAccess), std::string(kCookie)})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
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
    std::string text = Base64Encode(request());
    std::string escaped;
    for (char c : text) escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    ProcessResult r = RunProcess({HostExe(), "quiravel://" + escaped + "/"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string log = env_.readLog();
    EXPECT_NE(log.find("CUS: "), std::string::npos) << log;
    EXPECT_NE(log.find("Set-Cookie: [hidden]"), std::string::npos) << log;
    expectNoSecrets(log, "log");
    expectNoSecrets(r.err, "box");
}

}  // namespace
}  // namespace qse::test
