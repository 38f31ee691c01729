// Task kinds this build does not carry out yet: the task ends as failed,
// with the result document of a failure.
#include "tasks/PendingTasks.h"

#include <fstream>
#include <iterator>

#include "common/Base64Coder.h"
#include "common/ResText.h"
#include "common/SignException.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

std::string ReadAttachmentContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CSignException(-30, FormatResString(218, {path}));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw CSignException(-30, FormatResString(218, {path}));
    return Base64Encode(bytes);
}

}  // namespace

TaskStatus PendingTask::execute(TaskRun& run) {
    throw CSignException(-1, FormatResString(190, {run.name}));
}

void AttachmentTask::writeResult(ResultForm& form) const {
    XmlNode node = form.target("attachment");
    node.setAttribute("name", name);
    node.setNodeText(contentReady ? content : ReadAttachmentContent(path));
}

std::unique_ptr<Task> MakeAttachmentTask() {
    return std::make_unique<AttachmentTask>();
}

}  // namespace qse
