// The listcerts task: the certificates that the task's filter admits, as a
// list for the result document.
#include "certs/CertList.h"
#include "certs/CertStore.h"
#include "common/SignException.h"
#include "tasks/TaskProcessor.h"
#include "xml/XmlDocument.h"

namespace qse {

void TaskProcessor::runListCerts() {
    try {
        // Listing needs only the store, not a whole signing context: the
        // store is opened for this task and closed once the list is built
        // (the list keeps its own references to the certificates).
        auto store = CertStore::Open();
        if (XmlNode certificate = taskDocument->selectNode("//certificate")) {
            if (auto filter = certificate.attributeText("filter")) certFilter = *filter;
            if (auto format = certificate.attributeText("format")) listFormat = *format;
        }
        certList = std::make_unique<CertList>(*store, certFilter, false);
        status = TaskStatus::Ok;
    } catch (const CSignException&) {
        status = TaskStatus::Failed;
        throw;
    } catch (const std::exception&) {
        status = TaskStatus::Failed;
        throw CSignException::unknown();
    }
}

}  // namespace qse
