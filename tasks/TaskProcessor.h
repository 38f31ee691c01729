#pragma once
#include <cstdint>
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

// Reads task documents, runs the task of their kind (tasks/TaskTable.cpp)
// and builds the result documents. One per process: it keeps what lives
// across the tasks of a run; each task's own parameters and outputs live in
// its task object, until the next task document replaces it.
class TaskProcessor {
public:
    TaskProcessor();
    ~TaskProcessor();
    TaskProcessor(const TaskProcessor&) = delete;
    TaskProcessor& operator=(const TaskProcessor&) = delete;

    // Runs a task document: 0 with the result document (empty for checkapp),
    // 1 when the text is not XML (no result) or tasks are disabled (empty).
    int runTask(const std::string& taskText, std::optional<std::string>& result);
    // The same for a verified content, which is freed as soon as its
    // document is read.
    int runTask(SignedContent content, std::optional<std::string>& result);
    // The result document of the current task, or nothing.
    std::optional<std::string> buildResult();

    // Downloads (or takes) a task and runs it; always gives a result text.
    void DownloadTask(const std::string& input, std::string& result, const DownloadOptions* options = nullptr);
    // Verifies an inline signed task package and runs its content.
    void RunTaskPackage(std::string package, std::string& result);

    bool tasksEnabled = true;
    std::uint32_t secureProtocols = 0;
    std::unique_ptr<XmlDocument> taskDocument;
    // The current task: its kind and name, and the reply attributes, which
    // keep the last task's values when a task does not give them.
    TaskKind taskKind = TaskKind::NoTask;
    std::string taskName;
    std::string docId;
    std::string responseUrl;
    bool appResponseForm = false;
    TaskStatus status = TaskStatus::Ok;
    // What the tasks keep for the later tasks of the process.
    TaskMemory memory;

    // Whether the running task's content came signed (an inline package or a
    // signed download) rather than as a server's unsigned follow-up answer.
    // Signing without asking the user is allowed only for verified content.
    bool contentVerified = false;
    // Whether the last task that DownloadTask or RunTaskPackage took came
    // from a verified package (kept after the run, unlike contentVerified).
    bool lastTaskVerified = false;
    // The origin that the URL launch may post unverified content's results
    // to ("scheme://host:port"); empty: none known yet.
    std::string runOrigin;
    // The origin of the task URL that DownloadTask fetched the running task
    // from; empty when the task came otherwise.
    std::string taskOrigin;

private:
    // owned, when given, is the text's buffer, freed once the text is read.
    int runTaskText(const char* text, std::size_t size, SignedContent* owned, std::optional<std::string>& result);
    void readEnvelope();
    void runCurrentTask();

    std::unique_ptr<Task> task_;
};

}  // namespace qse
