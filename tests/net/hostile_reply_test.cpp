// A form server answers the posted result with a hostile document: the real
// executable takes it for no task at all and ends the run, quickly and
// without memory to match the document's expansion.
#include <dirent.h>
#include <gtest/gtest.h>

#include "common/Base64Coder.h"
#include "tests/support/HostProcess.h"
#include "tests/support/HostileXml.h"
#include "tests/support/LocalServer.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

constexpr const char* kPassphrase = "0123456789abcdef0123456789ABCDEF";

class HostileReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.clearProxiesAndDisplay();
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        env_.writeUserSettings(signer_->trustSettings() + "AccessParameterPassphrase=sz:" + kPassphrase + "\n");
        MakeDirs(env_.path("docroot"));
        WriteFile(env_.path("docroot/task.p7"),
                  signer_->sign("<getplugininfo doc-id=\"D1\" response-url=\"/post/first\"/>"));
        WriteFile(env_.path("docroot/task.p7.type"), "application/octet-stream");
    }

    // A link run whose first result a fresh server answers with reply; the
    // number of requests that server saw comes back in requests.
    ProcessResult launch(const std::string& reply, std::size_t& requests) {
        std::string run = "run" + std::to_string(runs_++);
        MakeDirs(env_.path(run + "/replies"));
        MakeDirs(env_.path(run + "/record"));
        WriteFile(env_.path(run + "/replies/1"), reply);
        LocalServer server({"--docroot", env_.path("docroot"), "--replies", env_.path(run + "/replies"), "--record",
                            env_.path(run + "/record")});
        EXPECT_TRUE(server.running());
        std::string request = "<task type=\"getplugininfo\"><package-url><fas>" + server.url("/files/task.p7") +
                              "</fas><crid>" + EncryptAccessParameter(env_.root(), kPassphrase, "ref-1") +
                              "</crid></package-url></task>";
        std::string link = "quiravel://";
        for (char c : Base64Encode(request))
            link += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
        ProcessResult r = RunProcessMeasured({HostExe(), link + "/"}, {});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        requests = 0;
        if (DIR* d = opendir(env_.path(run + "/record").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') ++requests;
            closedir(d);
        }
        return r;
    }

    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
    int runs_ = 0;
};

TEST_F(HostileReplyTest, EndsTheRunQuicklyAndInLittleMemory) {
    std::size_t requests = 0;
    // A closing answer: the same download and post, the measure for the others.
    const ProcessResult closing = launch("<close/>", requests);
    ASSERT_EQ(requests, 2u);  // the task download and the post of its result
    for (const HostileXml& c : HostileXmlCases()) {
        SCOPED_TRACE(c.name);
        ProcessResult r = launch(c.text, requests);
        EXPECT_EQ(requests, 2u);  // no follow-up task ran
        EXPECT_LT(r.peakRssKb - closing.peakRssKb, static_cast<long>(c.text.size() / 1024) + 64 * 1024)
            << "peak " << r.peakRssKb << " KiB, closing run " << closing.peakRssKb << " KiB";
    }
}

}  // namespace
}  // namespace qse::test
