// The pdffile task: the document goes to the sibling long-term signer
// through a request file, the signer runs until the user has chosen the area
// of the visual signature, and its reply file gives that area.
#include "tasks/PdfFileTask.h"

#include "common/DiagnosticLog.h"
#include "tasks/EvkSigner.h"
#include "tasks/TaskTable.h"

namespace qse {

void PdfFileTask::read(TaskRun& run) {
    if (XmlNode node = run.document.selectNode("//pdffile")) pdfData = node.nodeText();
}

TaskStatus PdfFileTask::execute(TaskRun&) {
    Log(LogBox::None, nullptr, "Starting Signer...");
    // The exchange folder goes with the bridge on every way out.
    CEvkSignerFile bridge;
    bridge.sendAreaRequest(pdfData);
    if (!bridge.startBridge()) throw EvkFailure(kEvkCannotStart);
    return bridge.readAreaReply(areaCode, areaCoords);
}

void PdfFileTask::writeResult(ResultForm& form) const {
    form.child("area").setAttribute("coords", areaCoords);
}

std::unique_ptr<Task> MakePdfFileTask() {
    return std::make_unique<PdfFileTask>();
}

}  // namespace qse
