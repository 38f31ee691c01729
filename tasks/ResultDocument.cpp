#include "tasks/ResultDocument.h"

#include <memory>

#include "common/DiagnosticLog.h"
#include "common/Redaction.h"
#include "tasks/TaskTable.h"
#include "xml/XmlDocument.h"

namespace qse {

namespace {

const char* StatusText(TaskStatus status) {
    switch (status) {
        case TaskStatus::Ok: return "ok";
        case TaskStatus::Cancelled: return "cancel";
        case TaskStatus::Failed: return "error";
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> BuildResultDocument(TaskKind kind, TaskStatus status, bool combined, const Task* task) {
    std::unique_ptr<XmlDocument> doc = XmlDocument::createPlainDocument();
    if (!doc) return std::nullopt;
    const TaskKindRow& row = TaskKindRowOf(kind);
    if (!row.resultRoot) {
        Log(LogBox::None, nullptr, "Result xml: %s", "");
        return std::string();
    }

    const std::string root = combined ? "appresponse" : row.resultRoot;
    doc->loadText("<" + root + "></" + root + ">");
    XmlNode rootElement = doc->documentElement();
    if (const char* s = StatusText(status)) rootElement.setAttribute("result", s);
    if (status == TaskStatus::Ok && task) {
        ResultForm form(*doc, rootElement, combined);
        task->writeResult(form);
    }
    if (status == TaskStatus::Failed && row.failureInfo) rootElement.setAttribute("errorinfo", row.failureInfo);

    std::string text = doc->serialize();
    // A send result carries the server's cookies in its headers.
    if (CGlobals::instance().exists())
        Log(LogBox::None, nullptr, "Result xml: %s", RedactDocumentHeaders(text, kLogTextBytes).c_str());
    return text;
}

}  // namespace qse
