// The choosecert task: the user picks a certificate in the signer dialog;
// the result carries it, without a signature.
#include "tasks/SignerTask.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

class ChooseCertTask : public SignerTask {
public:
    ChooseCertTask() : SignerTask(TaskKind::ChooseCert) {}

protected:
    TaskStatus executeWithContext(TaskRun& run, bool) override {
        if (filter_) run.memory.certFilter = *filter_;
        return runSignerDialogFlow(run);
    }
};

}  // namespace

std::unique_ptr<Task> MakeChooseCertTask() {
    return std::make_unique<ChooseCertTask>();
}

}  // namespace qse
