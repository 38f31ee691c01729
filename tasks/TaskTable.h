#pragma once
#include <memory>
#include <span>
#include <string>

#include "tasks/Task.h"

namespace qse {

// One row per task kind: everything the dispatcher, the result documents
// and the SOAP post need to know about a kind that is not the task's own.
struct TaskKindRow {
    TaskKind kind;
    // The task name that leads to the kind; null when no name does.
    const char* name;
    // The root of the separate result form; null when the kind answers with
    // no document at all (the empty text).
    const char* resultRoot;
    // The form server's service that the result is posted to.
    const char* serviceName;
    // The "errorinfo" of a failed task of the kind; null for none.
    const char* failureInfo;
    // Makes the task; null when nothing is run and the task fails.
    std::unique_ptr<Task> (*make)();
};

// Every kind, in the order of their numbers.
std::span<const TaskKindRow> TaskKindTable();
// The row of a kind (the NoTask row for a number without one).
const TaskKindRow& TaskKindRowOf(TaskKind kind);
// The kind of a task name, compared exactly; Unknown for any other name.
TaskKind taskNameToKind(const std::string& name);

}  // namespace qse
