// Task kinds this build does not carry out yet: the task ends as failed,
// with the result document of a failure.
#include "tasks/PendingTasks.h"

#include "common/ResText.h"
#include "common/SignException.h"
#include "tasks/TaskTable.h"

namespace qse {

TaskStatus PendingTask::execute(TaskRun& run) {
    throw CSignException(-1, FormatResString(190, {run.name}));
}

void SendTask::writeResult(ResultForm& form) const {
    XmlNode node = form.target("sendresult");
    node.setAttribute("result", "ok");
    node.setAttribute("retcode", statusCode);
    node.setAttribute("headers", headers);
    node.setNodeText(body);
}

void PdfFileTask::writeResult(ResultForm& form) const {
    form.child("area").setAttribute("coords", areaCoords);
}

std::unique_ptr<Task> MakeSendTask() {
    return std::make_unique<SendTask>();
}
std::unique_ptr<Task> MakePdfFileTask() {
    return std::make_unique<PdfFileTask>();
}

}  // namespace qse
