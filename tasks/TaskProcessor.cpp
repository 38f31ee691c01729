/*
 * Turns one task text into one result: both runTask forms lead to runTaskText, which drops the old
 * task, loads the new document, has readEnvelope fill reply_ and runCurrentTask make and run the
 * task, then calls buildResult. These steps share members that outlive the call, so a run that
 * stops early leaves some of them as the previous run set them. XmlError passes through to the
 * caller, while a task's other standard exceptions are reported here and the run still goes on to
 * buildResult.
 */
#include "tasks/TaskProcessor.h"

#include "common/DiagnosticLog.h"
#include "common/ErrorReport.h"
#include "common/Redaction.h"
#include "tasks/ResultDocument.h"
#include "tasks/TaskTable.h"
#include "xml/XmlDocument.h"

namespace qse {

// Defined here because the header only declares XmlDocument, and unique_ptr needs the complete
// type to destroy it.
TaskProcessor::TaskProcessor() = default;
TaskProcessor::~TaskProcessor() = default;

void TaskProcessor::readEnvelope() {
    XmlNode root = taskDocument_->documentElement();
    XmlNode taskElement;
    if (root.baseName() == "Envelope") {
        // In an Envelope the first element inside task names the kind, so a sign element there
        // gives "sign", as a bare sign root does. With no task element only the kind changes, and
        // the NoTask row, having no factory, makes runCurrentTask fail.
        XmlNode task = taskDocument_->selectNode("//task");
        if (!task) {
            reply_.kind = TaskKind::NoTask;
            return;
        }
        taskElement = task.firstChildElement();
    } else {
        taskElement = root;
    }
    reply_.taskName = taskElement.baseName();
    if (auto v = taskElement.attributeText("doc-id")) reply_.docId = *v;
    if (auto v = taskElement.attributeText("response-url")) reply_.responseUrl = *v;
    reply_.kind = taskNameToKind(reply_.taskName);
}

void TaskProcessor::runCurrentTask(const TaskProvenance& provenance) {
    const TaskKindRow& row = TaskKindRowOf(reply_.kind);
    if (!row.make) {
        status_ = TaskStatus::Failed;
        return;
    }
    task_ = row.make();
    // status_ still holds the previous run's outcome here; execute's result overwrites it below.
    TaskRun run{.document = *taskDocument_,
                .name = reply_.taskName,
                .contentVerified = provenance.verified,
                .previousStatus = status_,
                .memory = memory_,
                .runOrigin = provenance.runOrigin,
                .taskOrigin = provenance.taskOrigin};
    try {
        task_->read(run);
        status_ = task_->execute(run);
    } catch (...) {
        // Whatever a task throws fails it; runTask reports it.
        status_ = TaskStatus::Failed;
        throw;
    }
}

TaskOutcome TaskProcessor::runTask(const std::string& taskText, const TaskProvenance& provenance) {
    return runTaskText(taskText.c_str(), taskText.size(), nullptr, provenance);
}

TaskOutcome TaskProcessor::runTask(SignedContent content, const TaskProvenance& provenance) {
    // The parameter content lives until runTaskText returns, so both the text pointer and the
    // address stay valid for the call.
    return runTaskText(content.text(), content.size, &content, provenance);
}

TaskOutcome TaskProcessor::runTaskText(const char* text, std::size_t size, SignedContent* owned,
                                       const TaskProvenance& provenance) {
    TaskOutcome outcome;
    // A send task's headers may carry the user's cookies and logins.
    if (LogActive())
        Log(LogBox::None, nullptr, "XML: %s", RedactDocument(std::string_view(text, size), kLogTextBytes).c_str());
    try {
        // The previous task and what it holds go before the next one starts,
        // and before the document that its data may lie in.
        task_.reset();
        taskDocument_ = XmlDocument::createTaskDocument();
        bool loaded = false;
        if (owned && owned->bytes) {
            // The document keeps the content (and reads its long texts in place there).
            SignedContent kept = std::move(*owned);
            // Uses the size parameter, since owned has just been moved from.
            loaded = taskDocument_->loadKeptText(kept.bytes, size, std::move(kept.keeper));
        } else {
            loaded = taskDocument_->loadTerminatedText(text, size);
        }
        // Leaves before readEnvelope, so reply_ and status_ still describe the previous run,
        // although its task is gone.
        if (!loaded) return {1, std::nullopt};
        readEnvelope();
        if (!tasksEnabled_) return {1, std::string()};
        runCurrentTask(provenance);
    } catch (const XmlError&) {
        throw;  // the channel that called reports the XML library's failures
    } catch (const std::exception&) {
        status_ = TaskStatus::Failed;
        ReportError(CurrentError());
    }

    try {
        outcome.result = buildResult();
    } catch (const CSignException& e) {
        status_ = TaskStatus::Failed;
        ReportError(e);
        try {
            // The second attempt sees the Failed status; if it fails too, the outcome has code 0
            // and no result.
            outcome.result = buildResult();
        } catch (const XmlError&) {
            throw;
        } catch (const std::exception&) {
            ReportError(CurrentError());
            return outcome;
        }
    }
    return outcome;
}

std::optional<std::string> TaskProcessor::buildResult() {
    return BuildResultDocument(reply_.kind, status_, appResponseForm_, task_.get());
}

}  // namespace qse
