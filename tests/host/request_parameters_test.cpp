/*
 * Request documents are parsed in this process by a CHostApp, and the tests check the fields it
 * fills in and whether a task source was named. Each fixture test first writes user settings
 * holding a passphrase; encrypt() uses the same passphrase, so the references it makes can be
 * decrypted during parsing. Requests parsed within one test share one CHostApp, so their order can
 * matter. The last test stands apart and works on the process's own descriptor 1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/Base64Coder.h"
#include "common/DiagnosticLog.h"
#include "host/AccessParameter.h"
#include "host/HostApp.h"
#include "platform/StdoutDiversion.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse {
namespace {

constexpr const char* kPassphrase = "0123456789abcdef0123456789ABCDEF";

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.writeUserSettings(std::string("[Platform]\nAccessParameterPassphrase=sz:") + kPassphrase + "\n");
    }
    // False means that the request loaded but named no task; a text that fails to load is reported
    // as a test failure. The fields stay readable through app_ either way.
    bool parse(const std::string& text) {
        EXPECT_TRUE(app_.LoadRequest(text));
        return app_.ParseRequest();
    }
    // The task reference as the server makes it, with the command line tool.
    std::string encrypt(const std::string& plain) {
        return test::EncryptAccessParameter(env_.root(), kPassphrase, plain);
    }

    // Declared before app_, so the environment is set up first and torn down last.
    test::TestEnv env_;
    CHostApp app_;
};

TEST_F(RequestTest, ShortFormNamesTheTaskUrl) {
    EXPECT_TRUE(parse("<request><lng>sk</lng><debug>TRUE</debug><x><task>https://f/t</task></x></request>"));
    EXPECT_EQ(app_.request().taskUrl, "https://f/t");
    EXPECT_EQ(app_.request().lang, "sk");
    EXPECT_EQ(app_.request().debug, "TRUE");
    EXPECT_FALSE(parse("<request><lng>cs</lng></request>"));
}

TEST_F(RequestTest, StockAloneSetsUrlAndIdButNamesNoTask) {
    EXPECT_FALSE(parse("<task type=\"sign\"><stock><task-url>u</task-url><taskid>i</taskid></stock></task>"));
    EXPECT_EQ(app_.request().taskUrl, "u");
    EXPECT_EQ(app_.request().taskId, "i");
    EXPECT_EQ(static_cast<int>(app_.request().kind), 5);
    // The type is matched with its case: "Sign" gives another kind than "sign".
    EXPECT_FALSE(parse("<task type=\"Sign\"/>"));
    EXPECT_EQ(static_cast<int>(app_.request().kind), 1);
}

TEST_F(RequestTest, UseXhrAndDebugNeedText) {
    ASSERT_TRUE(parse("<task><package-data>AA==</package-data><usexhr>TRUE</usexhr><debug>true</debug></task>"));
    EXPECT_TRUE(app_.request().useXhr);
    EXPECT_TRUE(DebugEnabled());
    // The order counts: coming after a request that set both, empty elements leave them on, while
    // other text turns them off.
    parse("<task><package-data>AA==</package-data><usexhr></usexhr><debug></debug></task>");
    EXPECT_TRUE(app_.request().useXhr);
    EXPECT_TRUE(DebugEnabled());
    parse("<task><package-data>AA==</package-data><usexhr>yes</usexhr><debug>no</debug></task>");
    EXPECT_FALSE(app_.request().useXhr);
    EXPECT_FALSE(DebugEnabled());
}

TEST_F(RequestTest, TaskUrlFromTheAccessParameter) {
    std::string crid = encrypt("ref-42");
    std::string id = Base64Encode(std::string("ref-42"));
    ASSERT_TRUE(parse("<task type=\"sign\"><package-url><fas>https://host/app/handler</fas><crid>" + crid +
                      "</crid><acc>a=1;b=x=</acc></package-url></task>"));
    EXPECT_EQ(app_.request().taskId, id);
    // In acc each "=" is escaped as %3d and ";" stays. The id is "cmVmLTQy", without characters
    // that need escaping.
    EXPECT_EQ(app_.request().taskUrl, "https://host/app/handler?task=" + id + "&acc=a%3d1;b%3dx%3d");
    EXPECT_EQ(app_.request().serverOrigin, "https://host");
    EXPECT_EQ(app_.request().appBaseUrl, "https://host");

    // Package data wins: nothing is decrypted, the URL comes from the stock only.
    EXPECT_TRUE(parse("<task><package-data>AA==</package-data><package-url><fas>f</fas><crid>" + crid +
                      "</crid></package-url></task>"));
    EXPECT_EQ(app_.request().taskUrl, "");
}

TEST_F(RequestTest, AccessParameterThatCannotBeDecryptedNamesNoTask) {
    std::string good = encrypt("ref-42");
    std::string wrongKey = Base64Encode(std::string(16, 'x'));
    // In turn: empty, not Base64, valid Base64 of 16 arbitrary bytes, and a good reference cut to
    // eight characters.
    for (const std::string& crid : {std::string(), std::string("!!!"), wrongKey, good.substr(0, 8)}) {
        SCOPED_TRACE(crid);
        EXPECT_FALSE(
            parse("<task><package-url><fas>https://h/a/b</fas><crid>" + crid + "</crid></package-url></task>"));
        EXPECT_EQ(app_.request().taskUrl, "");
    }
    // The same app_ now refuses a reference made with the right passphrase, so the setting must
    // not be remembered from earlier.
    env_.writeUserSettings("[Platform]\n");  // no passphrase configured
    EXPECT_FALSE(parse("<task><package-url><fas>https://h/a/b</fas><crid>" + good + "</crid></package-url></task>"));
}

// The server's Base64 id may hold "/", which moves the application base URL.
TEST_F(RequestTest, BaseUrlStepsSearchTheWholeUrl) {
    std::string plain;
    for (int i = 0; i < 64 && Base64Encode(plain).find('/') == std::string::npos; ++i)
        plain += static_cast<char>(0xff - i);
    std::string id = Base64Encode(plain);
    ASSERT_NE(id.find('/'), std::string::npos);
    ASSERT_TRUE(parse("<task><package-url><fas>https://host/app/handler</fas><crid>" + encrypt(plain) +
                      "</crid></package-url></task>"));
    std::string url = "https://host/app/handler?task=" + id;
    std::string base = url.substr(0, url.rfind('/'));
    base = base.substr(0, base.rfind('/'));
    EXPECT_EQ(app_.request().appBaseUrl, base);
}

// Whatever a task writes to standard output is drained and never arrives.
TEST(StdoutDiversion, SwallowsAndNeverBlocks) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(1);
    dup2(fds[1], 1);
    // Leaves descriptor 1 as the pipe's only write end here, so once it is restored the read below
    // cannot wait forever.
    close(fds[1]);
    {
        platform::StdoutDiversion diversion;
        ASSERT_TRUE(diversion.active());
        // 1 MiB is more than a pipe holds by default, so the write completes only if something
        // drains it meanwhile.
        std::string chatter(1 << 20, 'x');
        ASSERT_EQ(write(1, chatter.data(), chatter.size()), static_cast<ssize_t>(chatter.size()));
        // May still sit in stdio's buffer when the diversion ends; if it reached the pipe, the
        // read would return more than "after".
        printf("buffered text\n");
    }
    ASSERT_EQ(write(1, "after", 5), 5);
    dup2(saved, 1);
    close(saved);
    char buffer[64] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "after");
}

}  // namespace
}  // namespace qse
