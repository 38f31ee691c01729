#include <gtest/gtest.h>

#include "common/BuildInfo.h"
#include "tasks/TaskProcessor.h"
#include "xml/XmlDocument.h"
#include "tests/support/TestEnv.h"

namespace qse {
namespace {

std::string AppVersion() {
    std::string v = QSE_PRODUCT_VERSION;
    return v.substr(0, v.rfind('.'));
}

std::optional<std::string> RunText(TaskProcessor& p, const std::string& text, int* code = nullptr) {
    std::optional<std::string> result;
    int c = p.runTask(text, result);
    if (code) *code = c;
    return result;
}

TEST(TaskProcessor, NamesMapExactly) {
    EXPECT_EQ(taskNameToKind("sign"), TaskKind::Sign);
    EXPECT_EQ(taskNameToKind("checkapp"), TaskKind::CheckApp);
    for (const char* name : {"Sign", "sign ", "", "pdffile"}) EXPECT_EQ(taskNameToKind(name), TaskKind::Unknown);
}

TEST(TaskProcessor, CombinedFormAndCarriedOverAttributes) {
    test::TestEnv env;
    TaskProcessor p;
    p.appResponseForm = true;
    EXPECT_EQ(RunText(p, "<getplugininfo doc-id=\"D1\" response-url=\"/r\"/>"),
              "<appresponse result=\"ok\"><plugininfo name=\"sea\" version=\"" + AppVersion() + "\"/></appresponse>");
    EXPECT_EQ(p.docId, "D1");
    RunText(p, "<Sign/>");
    EXPECT_EQ(p.docId, "D1");
    EXPECT_EQ(p.responseUrl, "/r");
    EXPECT_EQ(p.taskName, "Sign");
    EXPECT_EQ(RunText(p, "<Sign/>"), "<appresponse result=\"error\" errorinfo=\"unknown task\"/>");
}

TEST(TaskProcessor, CodesForTextThatIsNotXmlAndForDisabledTasks) {
    test::TestEnv env;
    TaskProcessor p;
    int code = -1;
    EXPECT_FALSE(RunText(p, "not xml", &code).has_value());
    EXPECT_EQ(code, 1);
    p.tasksEnabled = false;
    EXPECT_EQ(RunText(p, "<getplugininfo/>", &code), "");
    EXPECT_EQ(code, 1);
    EXPECT_EQ(p.taskKind, TaskKind::GetPluginInfo);
}

TEST(TaskProcessor, TaskElementThatIsNotAnElementLeavesAsXmlError) {
    test::TestEnv env;
    TaskProcessor p;
    std::optional<std::string> result;
    EXPECT_THROW(p.runTask("<Envelope><task>\n<sign/></task></Envelope>", result), XmlError);
}

TEST(TaskProcessor, OutputsOfEachKind) {
    test::TestEnv env;
    TaskProcessor p;
    p.taskKind = TaskKind::Send;
    p.status = TaskStatus::Ok;
    p.sendStatusCode = "200";
    p.sendHeaders = "H: v";
    p.sendBody = "Ym9keQ==";
    EXPECT_EQ(p.buildResult(), "<sendresult result=\"ok\" retcode=\"200\" headers=\"H: v\">Ym9keQ==</sendresult>");
    p.appResponseForm = true;
    p.status = TaskStatus::Failed;
    EXPECT_EQ(p.buildResult(), "<appresponse result=\"error\"/>");
    p.appResponseForm = false;
    p.taskKind = TaskKind::MakePfx;
    p.status = TaskStatus::Ok;
    EXPECT_EQ(p.buildResult(), "<makepfx result=\"ok\"/>");
    p.taskKind = TaskKind::Sign;
    p.status = TaskStatus::Cancelled;
    EXPECT_EQ(p.buildResult(), "<signresponse result=\"cancel\"/>");
    p.taskKind = TaskKind::ListCerts;
    p.status = TaskStatus::Ok;
    p.listFormat = "json";
    EXPECT_EQ(p.buildResult(), "<response result=\"ok\"><listcerts format=\"json\"/></response>");
    // An attachment file that cannot be read fails the task; the retry has no content.
    p.taskKind = TaskKind::Attachment;
    p.attachmentPath = env.path("missing.bin");
    std::optional<std::string> result;
    p.status = TaskStatus::Ok;
    EXPECT_THROW(p.buildResult(), std::exception);
}

// Attribute values with letters beyond ASCII leave as their UTF-8 bytes, in
// both result forms, as the task gave them.
TEST(TaskProcessor, NonAsciiAttributeValuesLeaveAsTheirBytes) {
    test::TestEnv env;
    test::MakeDirs(env.path("store"));
    env.writeUserSettings("[Platform]\nCertStoreDir=sz:" + env.path("store") + "\nPkcs11Modules=sz:\n");
    for (const std::string value : {"čeština", "Jiří"}) {
        for (bool combined : {false, true}) {
            SCOPED_TRACE(value + (combined ? " combined" : " separate"));
            TaskProcessor p;
            p.appResponseForm = combined;
            std::string list = "<listcerts format=\"" + value + "\"/>";
            EXPECT_EQ(RunText(p, "<listcerts><certificate format=\"" + value + "\"/></listcerts>"),
                      combined ? "<appresponse result=\"ok\">" + list + "</appresponse>"
                               : "<response result=\"ok\">" + list + "</response>");
            p.taskKind = TaskKind::Attachment;
            p.status = TaskStatus::Ok;
            p.contentReady = true;
            p.attachmentContent = "QQ==";
            p.attachmentName = value + ".pdf";
            EXPECT_EQ(p.buildResult(), combined
                                           ? "<appresponse result=\"ok\"><attachment name=\"" + value +
                                                 ".pdf\">QQ==</attachment></appresponse>"
                                           : "<attachment result=\"ok\" name=\"" + value + ".pdf\">QQ==</attachment>");
        }
    }
}

}  // namespace
}  // namespace qse
