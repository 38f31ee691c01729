/*
 * Pins the exact text that buildSoapResponse wraps around a result, the service element chosen for
 * each task kind, and the ReplyKind that classifyServerReply reads from a server's answer.
 * Outgoing, ReplyAttributes supply the service element and the document id, and the result text is
 * parsed and placed inside events. Incoming, the same kind of envelope is opened again and its
 * task decides whether the exchange goes on. Envelopes are compared as whole strings, so a change
 * of attribute order or white space fails here too.
 */
#include <gtest/gtest.h>

#include "common/BuildInfo.h"
#include "tasks/SoapResponse.h"
#include "tasks/TaskProcessor.h"
#include "tests/support/HostileXml.h"
#include "tests/support/TestEnv.h"
#include "xml/XmlDocument.h"

namespace qse {
namespace {

// The service namespace is declared twice, on the service element and again on the inner root, and
// doc-id sits on the inner root only. The host comes from QSE_SERVICE_HOST, so the expected text
// follows the build's setting.
TEST(SoapResponse, EnvelopeAroundTheResult) {
    test::TestEnv env;
    ReplyAttributes p;
    p.kind = TaskKind::Sign;
    p.docId = "D7";
    const std::string ns = std::string("http://") + QSE_SERVICE_HOST + "/appservices";
    EXPECT_EQ(buildSoapResponse(p, "<appresponse result=\"ok\"><SignatureValue>AA==</SignatureValue></appresponse>"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Signer xmlns=\"" +
                  ns + "\"><root><root xmlns=\"" + ns +
                  "\" doc-id=\"D7\"><events><appresponse result=\"ok\">"
                  "<SignatureValue>AA==</SignatureValue></appresponse></events></root></root></Signer></soap:Body>"
                  "</soap:Envelope>");
    // An empty result gives an empty reply, not an envelope with empty events. Other text must
    // parse as XML, or XmlError is thrown.
    EXPECT_EQ(buildSoapResponse(p, ""), "");
    EXPECT_THROW(buildSoapResponse(p, "not xml"), XmlError);
}

// The document id and the result's attributes keep their UTF-8 bytes in the
// envelope.
TEST(SoapResponse, NonAsciiAttributeValuesKeepTheirBytes) {
    test::TestEnv env;
    ReplyAttributes p;
    p.kind = TaskKind::ListCerts;
    const std::string ns = std::string("http://") + QSE_SERVICE_HOST + "/appservices";
    // Each value travels two ways: docId is written as an attribute from a plain string, while
    // format is first parsed out of the result and then written again.
    for (const std::string value : {"čeština", "Jiří"}) {
        p.docId = value;
        EXPECT_EQ(
            buildSoapResponse(p, "<appresponse result=\"ok\"><listcerts format=\"" + value + "\"/></appresponse>"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><service xmlns=\"" +
                ns + "\"><root><root xmlns=\"" + ns + "\" doc-id=\"" + value +
                "\"><events><appresponse result=\"ok\"><listcerts format=\"" + value +
                "\"/></appresponse></events></root></root></service></soap:Body></soap:Envelope>");
    }
}

TEST(SoapResponse, ServiceNames) {
    std::pair<TaskKind, const char*> cases[] = {{TaskKind::GetPluginInfo, "PluginInfo"},
                                                {TaskKind::ChooseCert, "Signer"},
                                                {TaskKind::Sign, "Signer"},
                                                {TaskKind::Attachment, "Attachment"},
                                                {TaskKind::Send, "Sender"},
                                                {TaskKind::MakePfx, "MakePfx"},
                                                {TaskKind::CreateCertRequest, "CreateCertRequest"},
                                                {TaskKind::ListCerts, "service"},
                                                {TaskKind::Unknown, "service"}};
    // Several kinds share a service element: ChooseCert and Sign both give Signer, and ListCerts
    // gives the same service as Unknown.
    for (auto [kind, name] : cases) {
        EXPECT_EQ(ServiceName(kind), name);
    }
}

// The envelope is optional and its prefix does not matter. Inside it the task's child decides:
// sign means another task, close ends the exchange, and result or an empty Body means finished.
TEST(SoapResponse, ClassifiesServerReplies) {
    std::pair<const char*, ReplyKind> cases[] = {
        {"<close/>", ReplyKind::Close},
        {"<s:Envelope xmlns:s=\"urn:s\"><s:Body><task><result/></task></s:Body></s:Envelope>", ReplyKind::Finished},
        {"<Envelope><Body><task><sign/></task></Body></Envelope>", ReplyKind::NextTask},
        {"<Envelope><Body><task><close/></task></Body></Envelope>", ReplyKind::Close},
        {"<Envelope><Body/></Envelope>", ReplyKind::Finished},
        {"<result/>", ReplyKind::Finished},
        {"<getplugininfo/>", ReplyKind::NextTask},
        {"OK", ReplyKind::NotXml},
        {"", ReplyKind::NotXml}};
    for (auto [reply, kind] : cases) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(classifyServerReply(reply), kind);
    }
    // This text is well formed, but the task's first node is a line break and not an element. That
    // throws, whereas text such as OK returns NotXml.
    EXPECT_THROW(classifyServerReply("<Envelope><task>\n<sign/></task></Envelope>"), XmlError);
}

TEST(SoapResponse, HostileRepliesAreNotXml) {
    for (const test::HostileXml& c : test::HostileXmlCases()) {
        SCOPED_TRACE(c.name);
        // Reading these texts must end in a return value: an exception leaving classifyServerReply
        // would fail the test as well.
        EXPECT_EQ(classifyServerReply(c.text), ReplyKind::NotXml);
    }
}

}  // namespace
}  // namespace qse
