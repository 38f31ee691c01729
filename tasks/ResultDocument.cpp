#include "tasks/ResultDocument.h"

#include <memory>
#include <string_view>

#include "common/DiagnosticLog.h"
#include "common/Redaction.h"
#include "platform/Process.h"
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

// Holds the place of a streamed text in the serialised document. Only end
// tags follow that text, so its place is the mark's last occurrence, whatever
// the attribute values before it hold.
constexpr std::string_view kStreamMark = "qse-streamed-text";

// The serialised document with the streamed text written in the mark's place:
// the one whole copy of the text that the result costs.
std::string WithStreamedText(const std::string& serialized, const ResultForm& form) {
    std::size_t at = serialized.rfind(kStreamMark);
    if (at == std::string::npos) throw XmlError(XmlError::Failed, "streamed text not in the document");
    std::string text;
    text.reserve(serialized.size() - kStreamMark.size() + form.streamedSize());
    // A text of megabytes (an attachment) is fresh memory written once: in
    // large pages it costs a fault per two megabytes rather than per page.
    platform::PreferLargePages(text.data(), text.capacity());
    text.append(serialized, 0, at);
    form.streamedWriter()(text);
    text.append(serialized, at + kStreamMark.size());
    return text;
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
    std::optional<ResultForm> form;
    if (status == TaskStatus::Ok && task) {
        form.emplace(*doc, rootElement, combined);
        task->writeResult(*form);
        if (XmlNode node = form->streamedNode()) node.setNodeText(std::string(kStreamMark));
    }
    if (status == TaskStatus::Failed && row.failureInfo) rootElement.setAttribute("errorinfo", row.failureInfo);

    std::string text = doc->serialize();
    if (form && form->streamedNode()) text = WithStreamedText(text, *form);
    // A send result carries the server's cookies in its headers.
    if (LogActive()) Log(LogBox::None, nullptr, "Result xml: %s", RedactDocument(text, kLogTextBytes).c_str());
    return text;
}

}  // namespace qse
