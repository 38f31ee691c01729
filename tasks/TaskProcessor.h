#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tasks/PackageVerification.h"
#include "tasks/Task.h"

namespace qse {

// How a task reaches the host.
struct DownloadOptions {
    bool isDocument = false;  // the input is the task document, not a URL
    bool showWaitDialog = true;
    bool appResponseForm = false;  // the combined result form of the URL launch
};

class XmlDocument;

// The task a result answers: its kind and name, and the attributes of the
// reply, which keep the last task's values when a task does not give them.
struct ReplyAttributes {
    TaskKind kind = TaskKind::NoTask;
    std::string taskName;
    std::string docId;
    std::string responseUrl;
};

// What running a task document gave: code 0 with the result document (empty
// for checkapp), 1 when the text is not XML (no result) or tasks are
// disabled (empty).
struct TaskOutcome {
    int code = 0;
    std::optional<std::string> result;
};

// What a downloaded (or taken) task or an inline package gave: always a
// result text, and whether the task came from a verified package.
struct TaskRunResult {
    std::string result;
    bool verified = false;
};

// Reads task documents, runs the task of their kind (tasks/TaskTable.cpp)
// and builds the result documents. One per process: it keeps what lives
// across the tasks of a run; each task's own parameters and outputs live in
// its task object, until the next task document replaces it. What a task
// may do depends on where its content came from, which each run is given.
class TaskProcessor {
public:
    TaskProcessor();
    ~TaskProcessor();
    TaskProcessor(const TaskProcessor&) = delete;
    TaskProcessor& operator=(const TaskProcessor&) = delete;

    // Runs a task document of the given provenance.
    TaskOutcome runTask(const std::string& taskText, const TaskProvenance& provenance = {});
    // The same for a content, which is freed as soon as its document is read.
    TaskOutcome runTask(SignedContent content, const TaskProvenance& provenance = {});
    // The result document of the current task, or nothing.
    std::optional<std::string> buildResult();

    // Downloads (or takes) a task and runs it, in a run whose server is at
    // runOrigin ("scheme://host:port"; empty: none known).
    TaskRunResult DownloadTask(const std::string& input, const DownloadOptions& options = {},
                               const std::string& runOrigin = {});
    // Verifies an inline signed task package and runs its content.
    TaskRunResult RunTaskPackage(std::string package);

    // Whether task documents are carried out at all (not when the server
    // requires another version of the program): a disabled one is read only.
    void setTasksEnabled(bool enabled) { tasksEnabled_ = enabled; }
    // The combined result form of the URL launch, for the tasks that follow.
    void setCombinedResultForm(bool combined) { appResponseForm_ = combined; }

    // The current task and its reply attributes.
    const ReplyAttributes& reply() const { return reply_; }
    // The outcome of the current task.
    TaskStatus status() const { return status_; }

private:
    // owned, when given, is the text's buffer, freed once the text is read.
    TaskOutcome runTaskText(const char* text, std::size_t size, SignedContent* owned, const TaskProvenance& provenance);
    void readEnvelope();
    void runCurrentTask(const TaskProvenance& provenance);
    // The failure of a run, inside its catch handler: reported with its box,
    // and the failure's result document.
    std::string failedRunResult();

    bool tasksEnabled_ = true;
    bool appResponseForm_ = false;
    std::unique_ptr<XmlDocument> taskDocument_;
    ReplyAttributes reply_;
    TaskStatus status_ = TaskStatus::Ok;
    // What the tasks keep for the later tasks of the process.
    TaskMemory memory_;
    std::unique_ptr<Task> task_;
};

}  // namespace qse
