// Handlers whose task kinds this build does not carry out yet: the task ends
// as failed, with the result document of a failure.
#include "common/ResText.h"
#include "common/SignException.h"
#include "tasks/TaskProcessor.h"

namespace qse {

namespace {

[[noreturn]] void NotAvailable(TaskProcessor& processor) {
    processor.status = TaskStatus::Failed;
    throw CSignException(-1, FormatResString(190, {processor.taskName}));
}

}  // namespace

void TaskProcessor::runChooseCert() { NotAvailable(*this); }
void TaskProcessor::runSign() { NotAvailable(*this); }
void TaskProcessor::runAttachment() { NotAvailable(*this); }
void TaskProcessor::runSend() { NotAvailable(*this); }
void TaskProcessor::runCreateCertRequest() { NotAvailable(*this); }
void TaskProcessor::runMakePfx() { NotAvailable(*this); }
void TaskProcessor::runPdfFile() { NotAvailable(*this); }

}  // namespace qse
