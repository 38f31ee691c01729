// The checkapp task: it only shows that the application is there. It runs
// nothing, leaves the status as it was and answers with no document (its
// row has no result root).
#include "tasks/TaskTable.h"

namespace qse {

namespace {

class CheckAppTask : public Task {
public:
    TaskStatus execute(TaskRun& run) override { return run.previousStatus; }
};

}  // namespace

std::unique_ptr<Task> MakeCheckAppTask() {
    return std::make_unique<CheckAppTask>();
}

}  // namespace qse
