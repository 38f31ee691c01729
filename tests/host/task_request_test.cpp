// Task requests through the real executable, with packages signed by a test CA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "common/Base64Coder.h"
#include "common/BuildInfo.h"
#include "host/NativeMessaging.h"
#include "tests/support/HostProcess.h"
#include "tests/support/SignedTask.h"
#include "tests/support/SigningStore.h"
#include "tests/support/TestEnv.h"

namespace qse::test {
namespace {

std::string AppVersion() {
    std::string v = QSE_PRODUCT_VERSION;
    return v.substr(0, v.rfind('.'));
}

class TaskRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer_ = std::make_unique<TaskSigner>(env_.path("pki"));
        env_.writeUserSettings(signer_->trustSettings());
        env_.enableLog();
    }

    std::vector<ReplyFrame> send(const std::string& request, ProcessResult* raw = nullptr) {
        ProcessResult r = RunProcess({HostExe(), "chrome-extension://id/"}, RequestFrame(request, "5"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        bool ok = false;
        auto frames = ParseReplies(r.out, &ok);
        EXPECT_TRUE(ok);
        if (raw) *raw = r;
        return frames;
    }

    TestEnv env_;
    std::unique_ptr<TaskSigner> signer_;
};

TEST_F(TaskRequestTest, SignedPackageRunsAndAnswersWithItsResult) {
    auto frames = send(InlinePackageRequest(signer_->sign("<getplugininfo/>")));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].response, "task");
    EXPECT_EQ(frames[0].tabid, "5");
    EXPECT_EQ(frames[0].result,
              "<plugininfo result=\"ok\"><summary name=\"ocx\" version=\"" + AppVersion() + "\"/></plugininfo>");
    std::string log = env_.readLog();
    EXPECT_NE(log.find("XML: <getplugininfo/>"), std::string::npos) << log;
}

struct TaskCase {
    const char* name;
    std::string task;
    std::string result;
};

void PrintTo(const TaskCase& c, std::ostream* os) {
    *os << c.name;
}

class TaskDocumentTest : public TaskRequestTest, public ::testing::WithParamInterface<TaskCase> {};

TEST_P(TaskDocumentTest, ResultDocument) {
    auto frames = send(InlinePackageRequest(signer_->sign(GetParam().task)));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].response, "task");
    EXPECT_EQ(frames[0].result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Envelopes, TaskDocumentTest,
    ::testing::Values(
        TaskCase{"unknown", "<Sign/>", "<response result=\"error\" errorinfo=\"unknown task\"/>"},
        TaskCase{"checkapp", "<checkapp/>", ""},
        TaskCase{"envelopewithouttask", "<Envelope><Body/></Envelope>", "<response result=\"error\"/>"},
        TaskCase{"soapenvelope",
                 "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><task>"
                 "<getplugininfo doc-id=\"7\"/></task></soap:Body></soap:Envelope>",
                 "<plugininfo result=\"ok\"><summary name=\"ocx\" version=\"" + AppVersion() + "\"/></plugininfo>"},
        TaskCase{"prefixedtask", "<x:Envelope xmlns:x=\"urn:x\"><task><x:getplugininfo/></task></x:Envelope>",
                 "<plugininfo result=\"ok\"><summary name=\"ocx\" version=\"" + AppVersion() + "\"/></plugininfo>"},
        // Not UTF-8: the task document is empty and no result is produced.
        TaskCase{"notutf8", "<getplugininfo a=\"\xff\"/>", ""}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Every form of a signed message that the signer's tools write runs its
// content: plain DER (read in place), indefinite lengths (decoded whole),
// lengths of every size, an EC signer.
TEST_F(TaskRequestTest, PackagesOfEveryFormRunTheirContent) {
    TaskSigner ec(env_.path("ec"), false, TaskSigner::kSignerExtensions,
                  {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
    WriteFile(signer_->dir() + "/roots/ec-ca.pem", ReadFile(ec.caCertPath()));
    const std::string info =
        "<plugininfo result=\"ok\"><summary name=\"ocx\" version=\"" + AppVersion() + "\"/></plugininfo>";
    const std::string large = "<getplugininfo><data>" + std::string(70000, 'x') + "</data></getplugininfo>";
    const std::vector<std::string> indefinite = {"-nodetach", "-stream", "-outform", "DER"};
    // Each signer's signature and digest count: without signed attributes the
    // signature is over the content's digest itself.
    const std::vector<std::string> noAttributes = {"-nodetach", "-noattr", "-outform", "DER"};
    const std::vector<std::string> sha512 = {"-nodetach", "-md", "sha512", "-outform", "DER"};
    const std::vector<std::string> twoSigners = {
        "-nodetach", "-outform", "DER", "-signer", ec.dir() + "/signer.pem", "-inkey", ec.dir() + "/signer.key"};
    struct Case {
        const char* name;
        std::string package;
        std::string result;
    };
    for (const Case& c :
         {Case{"der", signer_->sign("<getplugininfo/>"), info}, Case{"derlarge", signer_->sign(large), info},
          Case{"ec", ec.sign("<getplugininfo/>"), info},
          Case{"indefinite", signer_->sign("<getplugininfo/>", indefinite), info},
          Case{"indefinitelarge", signer_->sign(large, indefinite), info},
          Case{"noattributes", signer_->sign(large, noAttributes), info},
          Case{"sha512", signer_->sign(large, sha512), info},
          Case{"twosigners", signer_->sign(large, twoSigners), info},
          // Bytes after the message are ignored, as they always were.
          Case{"trailingbytes", signer_->sign("<getplugininfo/>") + "xyz", info},
          // No task document: no result, and no failure either.
          Case{"empty", signer_->sign(""), ""}, Case{"notutf8", signer_->sign("<getplugininfo a=\"\xff\"/>"), ""}}) {
        SCOPED_TRACE(c.name);
        ProcessResult raw;
        auto frames = send(InlinePackageRequest(c.package), &raw);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].response, "task");
        EXPECT_EQ(frames[0].result, c.result);
        EXPECT_EQ(raw.err.find("(-18)"), std::string::npos) << raw.err;
    }
}

TEST_F(TaskRequestTest, RefusedPackagesGetTheFailureDocument) {
    TaskSigner stranger(env_.path("other"));
    TaskSigner expired(env_.path("expired"), true);
    // The expired signer's CA is trusted too, so only its validity fails.
    WriteFile(signer_->dir() + "/roots/expired-ca.pem", ReadFile(expired.caCertPath()));
    std::string good = signer_->sign("<getplugininfo/>");
    std::string tampered = good;
    tampered[tampered.find("getplugininfo") + 3] = 'X';
    // Indefinite lengths take the general decoder: a changed content fails there too.
    std::string tamperedIndefinite = signer_->sign("<getplugininfo/>", {"-nodetach", "-stream", "-outform", "DER"});
    tamperedIndefinite[tamperedIndefinite.find("getplugininfo") + 3] = 'X';
    // Without signed attributes the changed content fails the signature itself.
    std::string tamperedNoAttributes = signer_->sign("<getplugininfo/>", {"-nodetach", "-noattr", "-outform", "DER"});
    tamperedNoAttributes[tamperedNoAttributes.find("getplugininfo") + 3] = 'X';
    // A signature that is not the signer's, over the right content.
    std::string forged = good;
    forged[forged.size() - 10] ^= 0x01;
    // The content's own length one more than its bytes, and the message's.
    std::string overlongContent = good;
    ++overlongContent[overlongContent.find("<getplugininfo/>") - 1];
    std::string overlongMessage = good;
    ++overlongMessage[3];
    struct Refused {
        const char* name;
        std::string package;
    };
    for (const Refused& c :
         {Refused{"untrusted", stranger.sign("<getplugininfo/>")}, Refused{"expired", expired.sign("<getplugininfo/>")},
          Refused{"tampered", tampered}, Refused{"tamperedindefinite", tamperedIndefinite},
          Refused{"tamperednoattributes", tamperedNoAttributes}, Refused{"forged", forged},
          Refused{"truncated", good.substr(0, good.size() / 2)}, Refused{"overlongcontent", overlongContent},
          Refused{"overlongmessage", overlongMessage},
          Refused{"detached", signer_->sign("<getplugininfo/>", {"-outform", "DER"})},
          Refused{"notder", std::string("hello")}}) {
        SCOPED_TRACE(c.name);
        ProcessResult raw;
        auto frames = send(InlinePackageRequest(c.package), &raw);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].response, "task");
        // Nothing ran: the failure document of a process with no task yet.
        EXPECT_EQ(frames[0].result, "<response result=\"error\"/>");
        // Headless: the error box goes to standard error.
        EXPECT_NE(raw.err.find("Could not verify request signature (-18)"), std::string::npos) << raw.err;
    }
}

// Data to sign whose Base64 text is 40 MiB, in an inline package near the
// frame limit: signed correctly, without the copies of the text that once
// took more than five times its size (the sign benchmark measures the peak
// itself). The baseline is a small signing run of the same store.
TEST_F(TaskRequestTest, DataTextNearTheFrameLimitIsSignedCorrectly) {
    SigningStore store(env_);
    std::string id = store.addSoftware("large");
    env_.writeUserSettings(signer_->trustSettings() + "CertStoreDir=sz:" + store.storeDir() + "\nPkcs11Modules=sz:\n");
    auto frameFor = [&](const std::string& data) {
        return RequestFrame(
            InlinePackageRequest(signer_->sign("<sign><certificate id=\"" + id + "\"/><data alg=\"rsa-sha256\">" +
                                               Base64Encode(data) + "</data></sign>")));
    };
    // Freed blocks go back at once under the address sanitizer too.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> extraEnv = {std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                               ":quarantine_size_mb=0"};
    ProcessResult small = RunProcessMeasured({HostExe(), "chrome-extension://id/"}, frameFor("small"), extraEnv);

    constexpr std::size_t kTextBytes = 40u << 20;
    std::string data(kTextBytes / 4 * 3, '\0');
    std::mt19937_64 random(17);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        std::uint64_t word = random();
        std::memcpy(&data[i], &word, 8);
    }
    std::string frame = frameFor(data);
    ASSERT_LT(frame.size(), std::size_t{kMaxIncomingMessage} + 4);
    ProcessResult r = RunProcessMeasured({HostExe(), "chrome-extension://id/"}, frame, extraEnv, 120000);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto frames = ParseReplies(r.out);
    ASSERT_EQ(frames.size(), 1u) << r.err;
    const std::string& result = frames[0].result;
    ASSERT_EQ(result.rfind("<signresponse result=\"ok\">", 0), 0u) << result.substr(0, 200);
    std::string signature = Base64Decode(TextBetween(result, "<SignatureValue>", "</SignatureValue>"));
    std::string certificate =
        Base64Decode(TextBetween(result.substr(result.find("<X509Certificate")), ">", "</X509Certificate>"));
    EXPECT_TRUE(VerifiesWithCertificate(certificate, "sha256", data, signature));
    EXPECT_LT(r.peakRssKb - small.peakRssKb, static_cast<long>(4 * kTextBytes / 1024))
        << "peak " << r.peakRssKb << " KiB against " << small.peakRssKb << " KiB";
}

TEST_F(TaskRequestTest, XhrRequestGetsThePackageDownloadObject) {
    auto frames = send(
        "<task type=\"sign\"><stock><task-url>https://forms.example/t?task=a\"b&amp;acc=x</task-url>"
        "<taskid>T1</taskid></stock><package-url/><usexhr>TRUE</usexhr></task>");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].response, "xhr");
    EXPECT_EQ(frames[0].taskid, "T1");
    EXPECT_EQ(frames[0].result,
              "{\"type\": \"package-download\", \"action\": \"task\", \"package-url\": "
              "\"https://forms.example/t?task=a\\\"b&acc=x\", \"stock\": \"<stock><task-url>"
              "https://forms.example/t?task=a\\\"b&amp;acc=x</task-url><taskid>T1</taskid></stock>\"}");
}

TEST_F(TaskRequestTest, CheckappAnswersBeforeItRuns) {
    auto frames = send(
        "<task type=\"checkapp\"><stock><task-url>http://127.0.0.1:9/none</task-url>"
        "<taskid>C</taskid></stock></task>");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].response, "task");
    EXPECT_EQ(frames[0].result, "");
    EXPECT_EQ(frames[0].taskid, "C");
}

TEST_F(TaskRequestTest, UnreadableRequestsGetOneOrderlyReply) {
    for (const char* request : {"<task", "<tasklist><x/></tasklist>", "<request><lng>cs</lng>"}) {
        SCOPED_TRACE(request);
        auto frames = send(request);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].response, "error");
        EXPECT_EQ(frames[0].result, "invalid request");
    }
    // A readable request that names no task source gets no reply.
    EXPECT_TRUE(send("<task type=\"sign\"><version>1</version></task>").empty());
}

}  // namespace
}  // namespace qse::test
