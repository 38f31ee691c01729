// The signer dialog's data page downloads the task's preview address.
#include <gtest/gtest.h>

#include "tests/support/HostProcess.h"
#include "tests/support/LocalServer.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

// Runs the test host once for each preview address, with a signed choosecert task, and searches
// the dialog transcript for the preview text expected. A script file tells the dialog to report
// the preview and then cancel, so the reply is a cancelled choice in each case and only the
// transcript tells them apart.
TEST(SignerPreviewTest, DataPageShowsThePreviewText) {
    TestEnv env;
    // The local server is reached over plain HTTP, and a proxy setting inherited from the shell
    // could send that request elsewhere.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        env.setEnv(name, std::nullopt);
    TaskSigner signer(env.path("pki"));
    env.writeUserSettings(signer.trustSettings() + "Pkcs11Modules=sz:\n");
    LocalServer server;
    ASSERT_TRUE(server.running());

    // A preview is a web address: a local file is never read for it.
    WriteFile(env.path("local.txt"), "local file text");
    struct Case {
        std::string url, shown;
    } cases[] = {{server.url("/ok"), "preview: hello body"},
                 {server.url("/missing"), "preview: (none)"},
                 {"file://" + env.path("local.txt"), "preview: (none)"},
                 {env.path("local.txt"), "preview: (none)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        WriteFile(env.path("script"), "preview\nsigner cancel\n");
        // Emptied before each run, because three cases expect the same "(none)" text and one left
        // from an earlier case would satisfy the search.
        WriteFile(env.path("transcript"), "");
        std::string task = "<choosecert><preview url=\"" + c.url + "\"/></choosecert>";
        ProcessResult r =
            RunProcess({TestHostExe(), "chrome-extension://id/"}, RequestFrame(InlinePackageRequest(signer.sign(task))),
                       {"QSE_DIALOG_SCRIPT=" + env.path("script"), "QSE_DIALOG_TRANSCRIPT=" + env.path("transcript")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        auto frames = ParseReplies(r.out);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].result, "<certificate result=\"cancel\"/>");
        EXPECT_NE(ReadFile(env.path("transcript")).find(c.shown), std::string::npos)
            << ReadFile(env.path("transcript"));
    }
}

}  // namespace
}  // namespace qse::test
