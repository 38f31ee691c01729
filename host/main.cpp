// The executable: the native-messaging channel with its control requests
// ("app-version", "logfile", "stop") and the log. Everything else is in the
// tasks module, loaded with the first request or run mode that needs it, so
// that a control request loads neither the task code nor the cryptography
// library.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/DiagnosticLog.h"
#include "common/ModuleInterface.h"
#include "host/Channel.h"
#include "host/NativeMessaging.h"
#include "host/TasksModuleApi.h"
#include "platform/StdoutDiversion.h"
#include "tools/Diagnose.h"
#include "tools/StoreCommands.h"

namespace {

// Null when the module is missing or unusable; the log then says why, once.
const qse::TasksModuleApi* TasksModule() {
    static const auto* const api =
        reinterpret_cast<const qse::TasksModuleApi*>(qse::LoadModule(qse::kTasksModuleFile, "Tasks"));
    return api;
}

// The run modes that are not the channel: about, a quiravel:// launch, the
// terminal and store commands.
bool IsCommandRun(int argc, char** argv) {
    if (argc < 2) return false;
    const char* first = argv[1];
    return qse::IsStoreCommand(first) || qse::IsTerminalCommand(first) || std::strcmp(first, "about") == 0 ||
           std::strncmp(first, "quiravel://", 11) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (IsCommandRun(argc, argv)) {
        if (const qse::TasksModuleApi* tasks = TasksModule()) return tasks->runCommand(argc, argv);
        std::fprintf(stderr, "%s: the tasks module (%s) cannot be loaded\n", argv[0], qse::kTasksModuleFile);
        return 1;
    }

    auto started = std::chrono::steady_clock::now();
    qse::PrepareHostProcess();
    qse::LogHostStarting();
    qse::LogHostInitialized(started);
    qse::ServeNativeMessage(
        [](std::string message, std::size_t valueOffset, const std::string& tabId) {
            const qse::TasksModuleApi* tasks = TasksModule();
            if (!tasks) {
                qse::WriteReply("", "error", "the tasks module cannot be loaded", tabId);
                return;
            }
            tasks->runTaskRequest(message, valueOffset, tabId);
        },
        [] {
            if (const qse::TasksModuleApi* tasks = TasksModule()) tasks->prepareTaskRequest();
        });
    // The last frame is written: nothing may follow it on the channel, not
    // even what a token module prints while it is unloaded at exit.
    qse::platform::DiscardStandardOutput();
    return 0;
}
