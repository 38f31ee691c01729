// The getplugininfo task: the application's version, for a form that checks
// what it talks to.
#include "common/ProductInfo.h"
#include "tasks/TaskTable.h"

namespace qse {

namespace {

class GetPluginInfoTask : public Task {
public:
    TaskStatus execute(TaskRun&) override { return TaskStatus::Ok; }

    void writeResult(ResultForm& form) const override {
        XmlNode info = form.child(form.combined() ? "plugininfo" : "summary");
        info.setAttribute("name", form.combined() ? "sea" : "ocx");
        info.setAttribute("version", GetApplicationVersion());
    }
};

}  // namespace

std::unique_ptr<Task> MakeGetPluginInfoTask() {
    return std::make_unique<GetPluginInfoTask>();
}

}  // namespace qse
