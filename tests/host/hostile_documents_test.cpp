// Hostile documents through the real executable: as a native-messaging
// request, as a signed task, and as the request of a quiravel:// link. Each
// gets its orderly answer, quickly and without memory to match its expansion.
#include <gtest/gtest.h>

#include "common/Base64Coder.h"
#include "tests/support/HostProcess.h"
#include "tests/support/HostileXml.h"
#include "tests/support/SignedTask.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

// Linux takes at most 128 KiB in one argument; larger links cannot be opened.
constexpr std::size_t kMaxLinkRequest = 64 * 1024;

std::string Link(const std::string& request) {
    std::string link = "quiravel://";
    for (char c : Base64Encode(request))
        link += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    return link + "/";
}

// The peak of a run may exceed that of a trivial run of the same channel by
// the input it was given and 64 MiB.
void ExpectSmallPeak(const ProcessResult& run, const ProcessResult& trivial, std::size_t inputBytes) {
    EXPECT_LT(run.peakRssKb - trivial.peakRssKb, static_cast<long>(inputBytes / 1024) + 64 * 1024)
        << "peak " << run.peakRssKb << " KiB, trivial run " << trivial.peakRssKb << " KiB";
}

class HostileDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        env_.writeUserSettings(signer_->trustSettings());
    }

    ProcessResult run(const std::vector<std::string>& argv, const std::string& input = {}) {
        ProcessResult r = RunProcessMeasured(argv, input);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        return r;
    }
    ProcessResult frame(const std::string& request) {
        return run({HostExe(), "chrome-extension://id/"}, RequestFrame(request, "9"));
    }

    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
};

TEST_F(HostileDocumentsTest, EveryChannelRefusesThemInOrder) {
    const ProcessResult trivialRequest = frame("<task");
    const ProcessResult trivialTask = frame(InlinePackageRequest(signer_->sign("<getplugininfo/>")));
    const ProcessResult trivialLink = run({HostExe(), Link("<task")});
    ASSERT_EQ(ParseReplies(trivialTask.out).size(), 1u);

    for (const HostileXml& c : HostileXmlCases()) {
        SCOPED_TRACE(c.name);
        // As a request: only a text that starts like one is read as XML.
        ProcessResult request = frame(c.text);
        auto replies = ParseReplies(request.out);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].response, "error");
        EXPECT_EQ(replies[0].result, c.text.starts_with("<task") ? "invalid request" : "unknown request");
        ExpectSmallPeak(request, trivialRequest, c.text.size());

        // As a signed task: not XML, so the task has no result.
        ProcessResult task = frame(InlinePackageRequest(signer_->sign(c.text)));
        replies = ParseReplies(task.out);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].response, "task");
        EXPECT_EQ(replies[0].result, "");
        ExpectSmallPeak(task, trivialTask, c.text.size());

        // As the request of a link: the error box, nothing else.
        if (c.text.size() <= kMaxLinkRequest) {
            ProcessResult link = run({HostExe(), Link(c.text)});
            EXPECT_NE(link.err.find("Invalid Custom URL Schema XML (-26)"), std::string::npos) << link.err;
            ExpectSmallPeak(link, trivialLink, c.text.size());
        }
    }
}

}  // namespace
}  // namespace qse::test
