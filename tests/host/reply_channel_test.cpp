// What reaches the browser on standard output through the real executable:
// only whole frames a JSON parser accepts, each within the browsers' limit,
// whatever a token module prints and whether the browser is still there.
#include <gtest/gtest.h>
#include <signal.h>

#include "common/TextUtil.h"
#include "host/NativeMessaging.h"
#include "tests/support/HostProcess.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

std::string XhrRequest(const std::string& taskUrl, const std::string& taskIdXml) {
    return "<task type=\"sign\"><stock><task-url>" + XmlEscape(taskUrl, false) + "</task-url><taskid>" + taskIdXml +
           "</taskid></stock><package-url/><usexhr>true</usexhr></task>";
}

// The package-download object the browser is to receive for a task URL.
std::string PackageDownloadObject(const std::string& url, const std::string& taskId) {
    auto json = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out;
    };
    return "{\"type\": \"package-download\", \"action\": \"task\", \"package-url\": \"" + json(url) +
           "\", \"stock\": \"<stock><task-url>" + json(XmlEscape(url, false)) + "</task-url><taskid>" +
           json(XmlEscape(taskId, false)) + "</taskid></stock>\"}";
}

// A token module that prints when it is finalised and unloaded at exit
// leaves its text nowhere: the channel holds the one reply and nothing else.
TEST(ReplyChannel, ModuleThatPrintsAtUnloadLeavesOnlyWholeFrames) {
    TestEnv env;
    TaskSigner signer(env.path("pki"));
    MakeDirs(env.path("store"));
    env.writeUserSettings(signer.trustSettings() + "CertStoreDir=sz:" + env.path("store") +
                          "\nPkcs11Modules=sz:" QSE_CHATTY_PKCS11 "\n");
    ProcessResult r = RunProcess(
        {HostExe(), "chrome-extension://id/"},
        RequestFrame(InlinePackageRequest(signer.sign("<listcerts><certificate format=\"JSON\"/></listcerts>"))));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string error;
    auto frames = ParseRepliesStrictly(r.out, &error);
    EXPECT_EQ(error, "") << r.out;
    ASSERT_EQ(frames.size(), 1u) << r.out;
    EXPECT_EQ(frames[0].response, "task");
    EXPECT_EQ(frames[0].result, "<response result=\"ok\"><listcerts format=\"JSON\">[]</listcerts></response>");
    EXPECT_EQ(r.out.find("chatty module"), std::string::npos) << r.out;
}

// The browser has gone before the reply is written: the host still ends
// normally, with exit code 0, and says so in its log.
TEST(ReplyChannel, BrowserGoneBeforeTheReply) {
    TestEnv env;
    env.enableLog();
    for (const std::string& input :
         {Frame(R"({"request":"stop","tabid":"1"})"), RequestFrame(XhrRequest("https://forms.example/t", "T1")),
          RequestFrame(XhrRequest("https://forms.example/t?" + std::string(3000000, 'q'), "T1"))}) {
        SCOPED_TRACE(input.substr(4, 40));
        ProcessResult r = RunProcessWithoutReader({HostExe(), "chrome-extension://id/"}, input);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_NE(env.readLog().find("Native messaging: the reply cannot be written (Broken pipe)"), std::string::npos)
        << env.readLog();
}

// A task id may hold any character of the request document; the frame that
// carries it must still be JSON (line breaks are dropped, as in results).
TEST(ReplyChannel, TaskIdWithQuoteAndLineBreakIsEscaped) {
    TestEnv env;
    struct Case {
        const char* name;
        std::string request;
        std::string taskId;  // as the browser reads it
    };
    for (const Case& c : {Case{"xhr", XhrRequest("https://forms.example/t", "a\"b&#10;c&#13;&#10;d"), "a\"bcd"},
                          Case{"checkapp",
                               "<task type=\"checkapp\"><stock><task-url>http://127.0.0.1:9/none</task-url>"
                               "<taskid>q\"&#10;</taskid></stock></task>",
                               "q\""}}) {
        SCOPED_TRACE(c.name);
        ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"}, RequestFrame(c.request, "8"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string error;
        auto frames = ParseRepliesStrictly(r.out, &error);
        EXPECT_EQ(error, "") << r.out;
        ASSERT_EQ(frames.size(), 1u) << r.out;
        EXPECT_EQ(frames[0].sender, "chrome_native_extension");
        EXPECT_EQ(frames[0].taskid, c.taskId);
        EXPECT_EQ(frames[0].tabid, "8");
    }
}

// A reply of several megabytes that escaping nearly doubles: every frame
// stays within the browsers' limit and the pieces join to the whole object.
TEST(ReplyChannel, EscapeHeavyReplyStaysWithinTheFrameLimit) {
    TestEnv env;
    std::string url = "https://forms.example/t?q=";
    while (url.size() < 1200000) url += "\"ř\"€\"";
    ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"}, RequestFrame(XhrRequest(url, "T9"), "4"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string error;
    auto frames = ParseRepliesStrictly(r.out, &error);
    EXPECT_EQ(error, "");
    ASSERT_GE(frames.size(), 4u);
    std::string joined;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_LE(frames[i].jsonSize, kMaxReplyFrame) << i;
        EXPECT_LE(frames[i].result.size(), kMaxReplyPayload) << i;
        EXPECT_EQ(frames[i].response, i + 1 < frames.size() ? "packet" : "xhr") << i;
        EXPECT_EQ(frames[i].taskid, "T9");
        EXPECT_EQ(frames[i].tabid, "4");
        joined += frames[i].result;
    }
    EXPECT_GT(joined.size(), 3000000u);
    EXPECT_EQ(joined, PackageDownloadObject(url, "T9"));
}

}  // namespace
}  // namespace qse::test
