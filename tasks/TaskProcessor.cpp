#include "tasks/TaskProcessor.h"

#include "common/DiagnosticLog.h"
#include "common/ErrorReport.h"
#include "common/Redaction.h"
#include "tasks/ResultDocument.h"
#include "tasks/TaskTable.h"
#include "xml/XmlDocument.h"

namespace qse {

TaskProcessor::TaskProcessor() = default;
TaskProcessor::~TaskProcessor() = default;

void TaskProcessor::readEnvelope() {
    XmlNode root = taskDocument->documentElement();
    XmlNode taskElement;
    if (root.baseName() == "Envelope") {
        XmlNode task = taskDocument->selectNode("//task");
        if (!task) {
            taskKind = TaskKind::NoTask;
            return;
        }
        taskElement = task.firstChildElement();
    } else {
        taskElement = root;
    }
    taskName = taskElement.baseName();
    if (auto v = taskElement.attributeText("doc-id")) docId = *v;
    if (auto v = taskElement.attributeText("response-url")) responseUrl = *v;
    taskKind = taskNameToKind(taskName);
}

void TaskProcessor::runCurrentTask() {
    const TaskKindRow& row = TaskKindRowOf(taskKind);
    if (!row.make) {
        status = TaskStatus::Failed;
        return;
    }
    task_ = row.make();
    TaskRun run{*taskDocument, taskName, contentVerified, status, memory, runOrigin, taskOrigin};
    try {
        task_->read(run);
        status = task_->execute(run);
    } catch (...) {
        // Whatever a task throws fails it; runTask reports it.
        status = TaskStatus::Failed;
        throw;
    }
}

int TaskProcessor::runTask(const std::string& taskText, std::optional<std::string>& result) {
    return runTaskText(taskText.c_str(), taskText.size(), nullptr, result);
}

int TaskProcessor::runTask(SignedContent content, std::optional<std::string>& result) {
    return runTaskText(content.text(), content.size, &content, result);
}

int TaskProcessor::runTaskText(const char* text, std::size_t size, SignedContent* owned,
                               std::optional<std::string>& result) {
    // A send task's headers may carry the user's cookies and logins.
    if (LogActive())
        Log(LogBox::None, nullptr, "XML: %s", RedactDocument(std::string_view(text, size), kLogTextBytes).c_str());
    try {
        // The previous task and what it holds go before the next one starts,
        // and before the document that its data may lie in.
        task_.reset();
        taskDocument = XmlDocument::createTaskDocument();
        bool loaded = false;
        if (owned && owned->bytes) {
            // The document keeps the content (and reads its long texts in place there).
            SignedContent kept = std::move(*owned);
            loaded = taskDocument->loadKeptText(kept.bytes, size, std::move(kept.keeper));
        } else {
            loaded = taskDocument->loadTerminatedText(text, size);
        }
        if (!loaded) return 1;
        readEnvelope();
        if (!tasksEnabled) {
            result = std::string();
            return 1;
        }
        runCurrentTask();
    } catch (const XmlError&) {
        throw;  // the channel that called reports the XML library's failures
    } catch (const std::exception&) {
        status = TaskStatus::Failed;
        ReportError(CurrentError());
    }

    try {
        result = buildResult();
    } catch (const CSignException& e) {
        status = TaskStatus::Failed;
        ReportError(e);
        try {
            result = buildResult();
        } catch (const XmlError&) {
            throw;
        } catch (const std::exception&) {
            ReportError(CurrentError());
            return 0;
        }
    }
    return 0;
}

std::optional<std::string> TaskProcessor::buildResult() {
    return BuildResultDocument(taskKind, status, appResponseForm, task_.get());
}

}  // namespace qse
