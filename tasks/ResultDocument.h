#pragma once
#include <optional>
#include <string>

#include "tasks/Task.h"

namespace qse {

// The result document of a task of a kind that ended with a status: the
// kind's root (or "appresponse" in the combined form) with the status, and
// the task's outputs when it ended Ok. The empty text for a kind without a
// document; nothing when no document can be made.
std::optional<std::string> BuildResultDocument(TaskKind kind, TaskStatus status, bool combined, const Task* task);

}  // namespace qse
