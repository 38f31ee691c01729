#include "tasks/SoapResponse.h"

#include "common/BuildInfo.h"
#include "common/DiagnosticLog.h"
#include "common/Network.h"
#include "common/Redaction.h"
#include "common/TaskServers.h"
#include "tasks/TaskProcessor.h"
#include "tasks/TaskTable.h"
#include "xml/XmlDocument.h"

namespace qse {

std::string ServiceNamespace() {
    return std::string("http://") + QSE_SERVICE_HOST + "/appservices";
}

std::string ServiceName(TaskKind kind) {
    return TaskKindRowOf(kind).serviceName;
}

std::string buildSoapResponse(const ReplyAttributes& reply, const std::string& result) {
    if (result.empty()) return {};
    std::unique_ptr<XmlDocument> doc = XmlDocument::createPlainDocument();
    if (!doc) return {};
    const std::string ns = ServiceNamespace();
    XmlNode envelope = doc->createElement("soap:Envelope");
    envelope.setAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    envelope.setAttribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    envelope.setAttribute("xmlns:soap", "http://schemas.xmlsoap.org/soap/envelope/");
    XmlNode body = envelope.appendChild(doc->createElement("soap:Body"));
    XmlNode service = doc->createElement(ServiceName(reply.kind));
    service.setAttribute("xmlns", ns);
    service = body.appendChild(service);
    XmlNode outer = service.appendChild(doc->createElement("root"));
    XmlNode inner = doc->createElement("root");
    inner.setAttribute("xmlns", ns);
    inner.setAttribute("doc-id", reply.docId);
    inner = outer.appendChild(inner);
    XmlNode events = inner.appendChild(doc->createElement("events"));
    // A result that is not XML leaves the root absent, and appending it fails.
    doc->loadText(result);
    events.appendChild(doc->documentElement());
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + envelope.serialize();
    // The result in it may be a send's, with the server's cookies.
    if (LogActive()) Log(LogBox::None, nullptr, "Response xml: %s", RedactDocument(text, kLogTextBytes).c_str());
    return removeEmptyNamespaceDeclarations(text);
}

namespace {

// Content that no signature vouches for sends its results only to the server
// origin of its run, whatever its response-url says.
bool UnverifiedPostAllowed(const std::string& runOrigin, const std::string& url) {
    std::optional<UrlOrigin> origin = NetUrlOrigin(url);
    if (!runOrigin.empty() && origin && origin->text() == runOrigin) return true;
    Log(LogBox::None, nullptr, "Result of unverified content not posted to %s: not the origin of the run (%s)",
        origin ? origin->text().c_str() : "(unreadable address)", runOrigin.empty() ? "none" : runOrigin.c_str());
    return false;
}

}  // namespace

std::string soapPostUrl(const ReplyAttributes& reply, const std::string& serverOrigin) {
    return serverOrigin + reply.responseUrl;
}

std::string postSoapResponse(const ReplyAttributes& reply, const TaskProvenance& provenance,
                             const std::string& serverOrigin, const std::string& result) {
    if (result.empty()) return {};
    std::string url = soapPostUrl(reply, serverOrigin);
    if (!TaskServerAllowed(url, "SOAP post")) return {};
    if (!provenance.verified && !UnverifiedPostAllowed(provenance.runOrigin, url)) return {};
    std::string envelope = buildSoapResponse(reply, result);
    std::string headers = "Content-Type: text/xml; charset=utf-8\nSOAPAction: \"" + ServiceNamespace() + "/" +
                          ServiceName(reply.kind) + "\"";
    // Its redirects are held to the same servers as the post itself.
    return PostSoapEnvelope(url, headers, envelope, ContentPolicy(provenance.verified, provenance.runOrigin, true));
}

ReplyKind classifyServerReply(const std::string& reply) {
    std::unique_ptr<XmlDocument> doc = XmlDocument::createTaskDocument();
    if (!doc->loadText(reply)) return ReplyKind::NotXml;
    // The base name has no prefix, so "soap:Envelope" is seen as "Envelope".
    std::string name = doc->documentElement().baseName();
    if (name == "Envelope") {
        XmlNode task = doc->selectNode("//task");
        if (!task) return ReplyKind::Finished;
        // Inside an envelope the first child of "task" decides: "close" gives Close, "sign" gives
        // NextTask. An envelope without a task counts as finished.
        name = task.firstChildElement().baseName();
    }
    if (name == "close") return ReplyKind::Close;
    if (name == "result") return ReplyKind::Finished;
    return ReplyKind::NextTask;
}

}  // namespace qse
