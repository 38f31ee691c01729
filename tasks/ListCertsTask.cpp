// The listcerts task: the certificates that the task's filter admits, as a
// list for the result document.
#include <optional>

#include "certs/CertList.h"
#include "certs/CertStore.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

class ListCertsTask : public Task {
public:
    void read(TaskRun& run) override {
        if (XmlNode certificate = run.document.selectNode("//certificate")) {
            filter_ = certificate.attributeText("filter");
            format_ = certificate.attributeText("format");
        }
    }

    TaskStatus execute(TaskRun& run) override {
        // Listing needs only the store, not a whole signing context: the
        // store is opened for this task and closed once the list is built
        // (the list keeps its own references to the certificates).
        auto store = CertStore::Open();
        // A filter or format the task does not give is the one given last.
        if (filter_) run.memory.certFilter = *filter_;
        if (format_) run.memory.listFormat = *format_;
        listFormat_ = run.memory.listFormat;
        list_ = std::make_unique<CertList>(*store, run.memory.certFilter, false);
        return TaskStatus::Ok;
    }

    void writeResult(ResultForm& form) const override {
        XmlNode list = form.child("listcerts");
        list.setAttribute("format", listFormat_);
        // Only "JSON", exactly so, gives the list as text.
        list.setNodeText(listFormat_ == "JSON" && list_ ? list_->json() : std::string());
    }

private:
    std::optional<std::string> filter_, format_;
    std::string listFormat_;
    std::unique_ptr<CertList> list_;
};

}  // namespace

std::unique_ptr<Task> MakeListCertsTask() {
    return std::make_unique<ListCertsTask>();
}

}  // namespace qse
