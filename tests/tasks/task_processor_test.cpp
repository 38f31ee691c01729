/*
 * Checks how TaskProcessor turns the text of a task into a result document, and how
 * BuildResultDocument words that document for each kind and status. A result has two forms:
 * separate, with a root element of the kind's own, and combined, with appresponse as the root. The
 * later tests run whole tasks against a store with one software certificate, where user settings
 * and scripted dialogs must be in place before runTask. A processor keeps attributes, filter and
 * list format between tasks, so tests take a fresh one unless that carrying over is what they
 * check.
 */
#include <gtest/gtest.h>

#include "common/Base64Coder.h"
#include "common/BuildInfo.h"
#include "common/Dialogs.h"
#include "common/ResText.h"
#include "common/SignException.h"
#include "tasks/AttachmentTask.h"
#include "tasks/KeyTasks.h"
#include "tasks/PdfFileTask.h"
#include "tasks/ResultDocument.h"
#include "tasks/SendTask.h"
#include "tasks/TaskProcessor.h"
#include "tasks/TaskTable.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/SigningStore.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestPki.h"
#include "xml/XmlDocument.h"

namespace qse {
namespace {

std::string AppVersion() {
    std::string v = QSE_PRODUCT_VERSION;
    return v.substr(0, v.rfind('.'));
}

// Passes the result on as an optional because no result and an empty result mean different things
// to the tests below.
std::optional<std::string> RunText(TaskProcessor& p, const std::string& text, int* code = nullptr) {
    TaskOutcome outcome = p.runTask(text);
    if (code) *code = outcome.code;
    return outcome.result;
}

TEST(TaskProcessor, NamesMapExactly) {
    EXPECT_EQ(taskNameToKind("sign"), TaskKind::Sign);
    EXPECT_EQ(taskNameToKind("checkapp"), TaskKind::CheckApp);
    EXPECT_EQ(taskNameToKind("pdffile"), TaskKind::PdfFile);
    // Matching is by exact bytes: another case, a trailing blank or an empty name gives Unknown
    // and is not corrected.
    for (const char* name : {"Sign", "sign ", "", "PdfFile"}) EXPECT_EQ(taskNameToKind(name), TaskKind::Unknown);
}

TEST(TaskProcessor, CombinedFormAndCarriedOverAttributes) {
    test::TestEnv env;
    TaskProcessor p;
    p.setCombinedResultForm(true);
    EXPECT_EQ(RunText(p, "<getplugininfo doc-id=\"D1\" response-url=\"/r\"/>"),
              "<appresponse result=\"ok\"><plugininfo name=\"sea\" version=\"" + AppVersion() + "\"/></appresponse>");
    EXPECT_EQ(p.reply().docId, "D1");
    // This task has neither doc-id nor response-url, so both stay as the task before left them,
    // while taskName is taken anew even for a name that is not known.
    RunText(p, "<Sign/>");
    EXPECT_EQ(p.reply().docId, "D1");
    EXPECT_EQ(p.reply().responseUrl, "/r");
    EXPECT_EQ(p.reply().taskName, "Sign");
    EXPECT_EQ(RunText(p, "<Sign/>"), "<appresponse result=\"error\" errorinfo=\"unknown task\"/>");
}

TEST(TaskProcessor, CodesForTextThatIsNotXmlAndForDisabledTasks) {
    test::TestEnv env;
    TaskProcessor p;
    // Starts at a value that neither case expects, so the checks also show that runTask set the
    // code.
    int code = -1;
    EXPECT_FALSE(RunText(p, "not xml", &code).has_value());
    EXPECT_EQ(code, 1);
    // Both cases end with code 1 and are told apart by the result: none for text that is not XML,
    // an empty one for disabled tasks. A disabled task is still read, which is why reply() knows
    // its kind afterwards.
    p.setTasksEnabled(false);
    EXPECT_EQ(RunText(p, "<getplugininfo/>", &code), "");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(p.reply().kind, TaskKind::GetPluginInfo);
}

TEST(TaskProcessor, TaskElementThatIsNotAnElementLeavesAsXmlError) {
    test::TestEnv env;
    TaskProcessor p;
    // Unlike text that does not parse, which ends in code 1, this failure leaves runTask as an
    // exception, so callers have to be ready for both.
    EXPECT_THROW(p.runTask("<Envelope><task>\n<sign/></task></Envelope>"), XmlError);
}

// The result documents of the kinds that this build does not carry out
// yet, from their task objects as their handlers will fill them.
TEST(TaskProcessor, OutputsOfEachKind) {
    test::TestEnv env;
    SendTask send;
    send.statusCode = "200";
    send.headers = "H: v";
    send.body = "Ym9keQ==";
    CreateCertRequestTask request;
    request.requestText = "UkVR";
    MakePfxTask pfx;
    PdfFileTask pdf;
    pdf.areaCoords = "1,2,3,4";
    // The task object may be null where the document needs nothing from it, as for cancelled,
    // unknown or missing tasks and for CheckApp.
    struct Case {
        TaskKind kind;
        TaskStatus status;
        bool combined;
        const Task* task;
        const char* expected;
    };
    // In the combined form the outer result attribute carries the status. A failed Send therefore
    // leaves a bare appresponse, although its task object is filled in. Unknown and NoTask both
    // fail, but only Unknown adds errorinfo. CheckApp gives an empty document even in the combined
    // form.
    const Case cases[] = {
        {TaskKind::Send, TaskStatus::Ok, false, &send,
         "<sendresult result=\"ok\" retcode=\"200\" headers=\"H: v\">Ym9keQ==</sendresult>"},
        {TaskKind::Send, TaskStatus::Ok, true, &send,
         "<appresponse result=\"ok\"><sendresult result=\"ok\" retcode=\"200\" headers=\"H: v\">Ym9keQ==</sendresult>"
         "</appresponse>"},
        {TaskKind::Send, TaskStatus::Failed, true, &send, "<appresponse result=\"error\"/>"},
        {TaskKind::CreateCertRequest, TaskStatus::Ok, false, &request, "<certrequest result=\"ok\">UkVR</certrequest>"},
        {TaskKind::CreateCertRequest, TaskStatus::Ok, true, &request,
         "<appresponse result=\"ok\"><certrequest result=\"ok\">UkVR</certrequest></appresponse>"},
        {TaskKind::MakePfx, TaskStatus::Ok, false, &pfx, "<makepfx result=\"ok\"/>"},
        {TaskKind::MakePfx, TaskStatus::Ok, true, &pfx,
         "<appresponse result=\"ok\"><makepfx result=\"ok\"/></appresponse>"},
        {TaskKind::PdfFile, TaskStatus::Ok, false, &pdf, "<pdfarea result=\"ok\"><area coords=\"1,2,3,4\"/></pdfarea>"},
        {TaskKind::Sign, TaskStatus::Cancelled, false, nullptr, "<signresponse result=\"cancel\"/>"},
        {TaskKind::Unknown, TaskStatus::Failed, false, nullptr,
         "<response result=\"error\" errorinfo=\"unknown task\"/>"},
        {TaskKind::NoTask, TaskStatus::Failed, true, nullptr, "<appresponse result=\"error\"/>"},
        {TaskKind::CheckApp, TaskStatus::Ok, true, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(BuildResultDocument(c.kind, c.status, c.combined, c.task), c.expected);
    }
    // An attachment file that cannot be read fails the result.
    AttachmentTask attachment;
    // The content is not marked as ready here, so the file is opened only while the document is
    // being built, and the error comes out of BuildResultDocument itself.
    attachment.path = env.path("missing.bin");
    EXPECT_THROW(BuildResultDocument(TaskKind::Attachment, TaskStatus::Ok, false, &attachment), CSignException);
}

// Attribute values with letters beyond ASCII leave as their UTF-8 bytes, in
// both result forms, as the task gave them.
TEST(TaskProcessor, NonAsciiAttributeValuesLeaveAsTheirBytes) {
    test::TestEnv env;
    test::MakeDirs(env.path("store"));
    // Points the store at an empty directory and names no PKCS#11 modules, so the listing does not
    // depend on the certificates of the machine that runs the test.
    env.writeUserSettings("[Platform]\nCertStoreDir=sz:" + env.path("store") + "\nPkcs11Modules=sz:\n");
    for (const std::string value : {"čeština", "Jiří"}) {
        for (bool combined : {false, true}) {
            SCOPED_TRACE(value + (combined ? " combined" : " separate"));
            // A new processor for each round, since a list format kept from the round before could
            // hide one that was lost in this round.
            TaskProcessor p;
            p.setCombinedResultForm(combined);
            std::string list = "<listcerts format=\"" + value + "\"/>";
            EXPECT_EQ(RunText(p, "<listcerts><certificate format=\"" + value + "\"/></listcerts>"),
                      combined ? "<appresponse result=\"ok\">" + list + "</appresponse>"
                               : "<response result=\"ok\">" + list + "</response>");
            AttachmentTask attachment;
            // With contentReady set, the content goes into the document as given and no path is
            // needed. The name attribute stays on attachment in both forms, while result moves to
            // appresponse in the combined one.
            attachment.contentReady = true;
            attachment.content = "QQ==";
            attachment.name = value + ".pdf";
            EXPECT_EQ(BuildResultDocument(TaskKind::Attachment, TaskStatus::Ok, combined, &attachment),
                      combined ? "<appresponse result=\"ok\"><attachment name=\"" + value +
                                     ".pdf\">QQ==</attachment></appresponse>"
                               : "<attachment result=\"ok\" name=\"" + value + ".pdf\">QQ==</attachment>");
        }
    }
}

// Each task kind through runTask, in both result forms, with a store of one
// software certificate and the dialogs answered from a script. "{ID}",
// "{CERT}" and "{SIG}" stand for the certificate's identifier, its DER text
// and a signature that must verify with it.
class TaskKinds : public ::testing::Test {
protected:
    // The certificate is created first, because its identifier and its file are read back from the
    // store. cert_ holds the DER bytes as Base64, the same text that X509Certificate carries in a
    // result. The settings come last and make the code under test use this store.
    void SetUp() override {
        store_ = std::make_unique<test::SigningStore>(env_);
        id_ = store_->addSoftware("soft");
        cert_ = Base64Encode(test::RunChecked({"openssl", "x509", "-in", store_->certPath("soft"), "-outform", "DER"}));
        env_.writeUserSettings("[Platform]\n" + store_->settingsLines());
    }
    // The dialogs are set globally and outlive the processor, so they are taken away here to keep
    // one test's script from answering in the next.
    void TearDown() override { SetDialogs(nullptr); }

    // The result with the certificate, identifier and signature put back as
    // their placeholders.
    std::optional<std::string> run(TaskProcessor& p, const std::string& task, const std::vector<std::string>& script,
                                   const TaskProvenance& provenance) {
        // Each run gets its own script, so answers left over from one case cannot serve another.
        SetDialogs(std::make_unique<test::ScriptedDialogs>(script));
        TaskOutcome outcome = p.runTask(task, provenance);
        // Code 0 is expected for failed and cancelled tasks too: their outcome is in the result
        // document, not in the code.
        EXPECT_EQ(outcome.code, 0);
        std::optional<std::string> result = std::move(outcome.result);
        if (!result) return result;
        std::string text = *result;
        const std::string open = "<SignatureValue>", close = "</SignatureValue>";
        // The signature is verified before its text is replaced, so {SIG} in an expected result
        // stands for a signature that was tested. Results without a SignatureValue skip this step.
        if (auto at = text.find(open); at != std::string::npos) {
            auto end = text.find(close, at);
            std::string signature = text.substr(at + open.size(), end - at - open.size());
            // Data and digest are fixed here, so a task whose signature passes through run must
            // sign kData with rsa-sha256.
            EXPECT_TRUE(test::VerifiesWithCertificate(Base64Decode(cert_), "sha256", kData, Base64Decode(signature)));
            text.replace(at + open.size(), signature.size(), "{SIG}");
        }
        // Replaces each occurrence in turn. The loop ends because the placeholders do not contain
        // the value searched for, and it relies on both values being non-empty, as an empty one
        // would be found at position 0 for ever.
        for (auto [value, name] : {std::pair{cert_, "{CERT}"}, std::pair{id_, "{ID}"}})
            for (std::size_t at; (at = text.find(value)) != std::string::npos;) text.replace(at, value.size(), name);
        return text;
    }

    static constexpr const char* kData = "<form>100</form>";
    // Declared before store_, which is built from it, so that the store is destroyed first.
    test::TestEnv env_;
    std::unique_ptr<test::SigningStore> store_;
    std::string id_, cert_;
};

TEST_F(TaskKinds, ResultsInBothForms) {
    // The data element carries its content as Base64, while the signature is checked against the
    // decoded text.
    const std::string data = "<data alg=\"rsa-sha256\">" + Base64Encode(kData) + "</data>";
    const std::string version = AppVersion();
    // One task and one script serve both forms, so the two expected texts may differ only through
    // setCombinedResultForm. verified goes into the provenance passed to runTask.
    struct Case {
        const char* name;
        std::string task;
        std::vector<std::string> script;
        bool verified;
        std::string separate, combined;
    };
    const std::string signed_ =
        "<SignatureValue>{SIG}</SignatureValue><X509Certificate id=\"{ID}\">{CERT}</X509Certificate>";
    // Signing by id runs as verified with an empty script, so it has to finish without an answer
    // from a dialog. Signing without an id runs as not verified and takes its certificate from the
    // scripted choice. The incomplete sign has an answer ready and still fails, since it brings no
    // data. The JSON entries hold only the beginning of the result.
    const Case cases[] = {
        {"getplugininfo",
         "<getplugininfo/>",
         {},
         false,
         "<plugininfo result=\"ok\"><summary name=\"ocx\" version=\"" + version + "\"/></plugininfo>",
         "<appresponse result=\"ok\"><plugininfo name=\"sea\" version=\"" + version + "\"/></appresponse>"},
        {"checkapp", "<checkapp/>", {}, false, "", ""},
        {"listcerts JSON",
         "<listcerts><certificate format=\"JSON\"/></listcerts>",
         {},
         false,
         "<response result=\"ok\"><listcerts format=\"JSON\">[{ \"CertificateId\": \"{ID}\"",
         "<appresponse result=\"ok\"><listcerts format=\"JSON\">[{ \"CertificateId\": \"{ID}\""},
        {"listcerts without format",
         "<listcerts/>",
         {},
         false,
         "<response result=\"ok\"><listcerts format=\"\"/></response>",
         "<appresponse result=\"ok\"><listcerts format=\"\"/></appresponse>"},
        {"choosecert",
         "<choosecert/>",
         {"signer choose " + id_},
         false,
         "<certificate result=\"ok\"><X509Certificate id=\"{ID}\">{CERT}</X509Certificate></certificate>",
         "<appresponse result=\"ok\"><X509Certificate id=\"{ID}\">{CERT}</X509Certificate></appresponse>"},
        {"choosecert cancelled",
         "<choosecert/>",
         {"signer cancel"},
         false,
         "<certificate result=\"cancel\"/>",
         "<appresponse result=\"cancel\"/>"},
        {"sign by id",
         "<sign><certificate id=\"" + id_ + "\"/>" + data + "</sign>",
         {},
         true,
         "<signresponse result=\"ok\">" + signed_ + "</signresponse>",
         "<appresponse result=\"ok\">" + signed_ + "</appresponse>"},
        {"sign in the dialog",
         "<sign>" + data + "</sign>",
         {"signer choose " + id_},
         false,
         "<signresponse result=\"ok\">" + signed_ + "</signresponse>",
         "<appresponse result=\"ok\">" + signed_ + "</appresponse>"},
        {"sign incomplete",
         "<sign/>",
         {"signer choose " + id_},
         true,
         "<signresponse result=\"error\"/>",
         "<appresponse result=\"error\"/>"},
        {"unknown",
         "<Sign/>",
         {},
         false,
         "<response result=\"error\" errorinfo=\"unknown task\"/>",
         "<appresponse result=\"error\" errorinfo=\"unknown task\"/>"},
        {"no task",
         "<Envelope><Body/></Envelope>",
         {},
         false,
         "<response result=\"error\"/>",
         "<appresponse result=\"error\"/>"},
        {"not carried out", "<send/>", {}, false, "<sendresult result=\"error\"/>", "<appresponse result=\"error\"/>"},
    };
    for (const Case& c : cases) {
        for (bool combined : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (combined ? " combined" : " separate"));
            TaskProcessor p;
            p.setCombinedResultForm(combined);
            std::optional<std::string> result = run(p, c.task, c.script, {.verified = c.verified});
            // Has to stop the test here, because the result is dereferenced below. The empty
            // result of checkapp still counts as present.
            ASSERT_TRUE(result);
            const std::string& expected = combined ? c.combined : c.separate;
            // The JSON list itself is the list's own test; here only where it goes.
            if (expected.find("[{") != std::string::npos)
                EXPECT_EQ(result->substr(0, expected.size()), expected);
            else
                EXPECT_EQ(*result, expected);
        }
    }
}

// A failure inside a task is shown once, in one error box with its own
// text; a task name that leads to nothing fails without a box.
TEST_F(TaskKinds, FailuresAreReportedOnce) {
    struct Case {
        std::string task;
        std::string boxText;  // empty: no box
    };
    const Case cases[] = {
        {"<send/>", LoadResStringOrMissing(230)},
        // The file picked cannot be read when the result is written.
        {"<attachment/>", "No such file or directory"},
        // No certificate in the task: no key file to look for.
        {"<makepfx/>", LoadResStringOrMissing(170)},
        {"<sign/>", LoadResStringOrMissing(221)},
        // A certificate that the store does not hold.
        {"<sign><certificate id=\"AAAA\"/><data alg=\"rsa-sha256\">QQ==</data></sign>", LoadResStringOrMissing(148)},
        {"<Sign/>", ""},
        {"<Envelope/>", ""},
    };
    // All cases get the same script with a file that does not exist. Only the attachment task has
    // a use for it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        auto dialogs =
            std::make_unique<test::ScriptedDialogs>(std::vector<std::string>{"openfile " + env_.path("missing.bin")});
        // Taken before the move, because SetDialogs becomes the owner. The reference holds until
        // other dialogs are set, which happens in the next round after the transcript has been
        // read.
        test::ScriptedDialogs& seen = *dialogs;
        SetDialogs(std::move(dialogs));
        TaskProcessor p;
        // A failed task still returns code 0, so the failure is checked through status(). For the
        // attachment this also shows that an error while writing the result turns the status to
        // Failed.
        EXPECT_EQ(p.runTask(c.task, {.verified = true}).code, 0);
        EXPECT_EQ(p.status(), TaskStatus::Failed);
        std::vector<std::string> boxes;
        // Keeps only the message boxes, since the transcript also records other dialogs, such as
        // the signer's list.
        for (const std::string& line : seen.transcript())
            if (line.rfind("messagebox: ", 0) == 0) boxes.push_back(line);
        if (c.boxText.empty()) {
            EXPECT_TRUE(boxes.empty()) << boxes.front();
        } else {
            // The count must stop the test if it is wrong, as the next checks read boxes[0].
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].rfind("messagebox: error|", 0), 0u) << boxes[0];
            EXPECT_NE(boxes[0].find(c.boxText), std::string::npos) << boxes[0];
        }
    }
}

// What a task keeps for the later ones: a filter and a list format that a
// task does not give are the ones given last, also across kinds.
TEST_F(TaskKinds, FilterAndFormatCarryOver) {
    // One processor for the whole test, as the filter and format under test live in it from task
    // to task.
    TaskProcessor p;
    // Runs a task on the shared processor with new dialogs and returns the result together with
    // what those dialogs recorded, so that each transcript covers one task only.
    auto transcript = [&](const std::string& task, const std::vector<std::string>& script) {
        auto dialogs = std::make_unique<test::ScriptedDialogs>(script);
        test::ScriptedDialogs& seen = *dialogs;
        SetDialogs(std::move(dialogs));
        std::optional<std::string> result = p.runTask(task).result;
        std::string text;
        for (const auto& line : seen.transcript()) text += line + "\n";
        return std::pair{result.value_or(""), text};
    };
    // A filter that admits nothing empties the signer's list.
    EXPECT_NE(
        transcript("<listcerts><certificate filter=\"IsEmpty(SubjectStr(2.5.4.3))\" format=\"JSON\"/></listcerts>", {})
            .first.find("<listcerts format=\"JSON\">[]</listcerts>"),
        std::string::npos);
    // This task names no filter. An empty rows entry in the transcript shows that the filter given
    // to listcerts also applies to the signer's list.
    auto [result, seen] = transcript("<choosecert/>", {"signer cancel"});
    EXPECT_NE(seen.find("rows=\n"), std::string::npos) << seen;
    // On a new processor the same task answers with an empty format. JSON here can only come from
    // the first task, and the empty list shows that the filter still holds.
    EXPECT_NE(transcript("<listcerts/>", {}).first.find("<listcerts format=\"JSON\">[]</listcerts>"),
              std::string::npos);
    // A task's own filter replaces it.
    std::tie(result, seen) = transcript("<choosecert><certificate filter=\"\"/></choosecert>", {"signer cancel"});
    // An empty filter attribute counts as given and lifts the old filter, so the certificate is
    // listed again. Leaving the attribute out would have kept it.
    EXPECT_NE(seen.find("rows=" + id_ + "\n"), std::string::npos) << seen;
}

}  // namespace
}  // namespace qse
