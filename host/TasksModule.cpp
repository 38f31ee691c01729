// The tasks module's entry: the program behind the executable's control path.
#include <memory>

#include "common/ModuleInterface.h"
#include "host/HostApp.h"
#include "host/TasksModuleApi.h"
#include "tools/Diagnose.h"
#include "tools/StoreCommands.h"
#include "xml/XmlDocument.h"

namespace qse {
namespace {

int RunCommand(int argc, char** argv) {
    if (argc > 1 && IsStoreCommand(argv[1])) return RunStoreCommand(argc, argv);
    if (auto code = RunTerminalCommand(argc, argv)) return *code;
    return RunHost(argc, argv);
}

void RunTaskRequest(std::string& message, std::size_t valueOffset, const std::string& tabId) {
    // The executable logged the start of the run. The application object
    // lives until the process ends, like the one of RunHost.
    static std::unique_ptr<CHostApp> app;
    app = std::make_unique<CHostApp>(false);
    app->RunTaskRequest(std::move(message), valueOffset, tabId);
}

void PrepareTaskRequest() {
    XmlDocument::loadLibrary();
}

const TasksModuleApi kApi{{kModuleInterfaceVersion}, RunCommand, RunTaskRequest, PrepareTaskRequest};

}  // namespace
}  // namespace qse

QSE_MODULE_ENTRY const qse::ModuleTable* qse_module_entry(int version, const qse::HostServices* host) {
    if (!qse::AcceptHost(version, host)) return nullptr;
    return &qse::kApi.header;
}
