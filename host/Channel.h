#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace qse {

// What every run of the host does around its requests, whether the whole
// program is in the process or only the executable's control path.

// The process settings of a run (the allocator's thresholds, SIGPIPE ignored).
void PrepareHostProcess();

// The log's first lines of a run: the product line, then the time the
// start-up took since started.
void LogHostStarting();
void LogHostInitialized(std::chrono::steady_clock::time_point started);

// Receives a task request: the message, whose text from valueOffset on is the
// request value (turned into it in place: it may be megabytes), and the tab
// id to answer.
using TaskRequestRunner = std::function<void(std::string message, std::size_t valueOffset, const std::string& tabId)>;

// Loads ahead what a task request needs first; called beside the reading of
// a message of megabytes, on a thread of its own.
using TaskRequestPreparer = std::function<void()>;

// Native messaging: reads one framed message from standard input and answers
// it; the control requests ("app-version", "logfile", "stop") and wrong
// messages here, a task request through runTask.
void ServeNativeMessage(const TaskRequestRunner& runTask, const TaskRequestPreparer& prepare = {});

}  // namespace qse
