// The sign task: the task's data signed with the certificate that a signed
// task names, or that the user picks in the signer dialog.
#include "common/ResText.h"
#include "common/SignException.h"
#include "signing/SignContext.h"
#include "tasks/SignerTask.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

class SignTask : public SignerTask {
public:
    SignTask() : SignerTask(TaskKind::Sign) {}

protected:
    TaskStatus executeWithContext(TaskRun& run, bool complete) override {
        // Nothing is signed, and no certificate asked for, when the task does
        // not say completely what to sign.
        if (!complete) throw CSignException(ErrorKind::Unknown, LoadResStringOrMissing(StringId::IncompleteSignTask));
        if (!certificateId_.empty() && run.contentVerified) {
            // The task came signed by a trusted sender: sign as it says.
            return context_->run(certificateId_) == 0 ? TaskStatus::Ok : TaskStatus::Failed;
        }
        // Unverified content only suggests the certificate; the user decides.
        if (filter_) run.memory.certFilter = *filter_;
        return runSignerDialogFlow(run, certificateId_);
    }
};

}  // namespace

std::unique_ptr<Task> MakeSignTask() {
    return std::make_unique<SignTask>();
}

}  // namespace qse
