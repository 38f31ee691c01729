#pragma once
#include <cstddef>
#include <string>

#include "common/ModuleTable.h"

namespace qse {

// The tasks module: everything of the program beyond the executable's
// control path (the task machinery, signing, certificates and keys, the
// quiravel:// launch, the terminal and store commands), loaded with the
// first request that needs it. The executable keeps main, the
// native-messaging channel with its control requests, the settings and the
// log, and links neither the cryptography library nor the task code.
inline constexpr const char* kTasksModuleFile = "qse-tasks.so";

struct TasksModuleApi {
    ModuleTable header;
    // A run mode given by the arguments (about, quiravel://, the terminal and
    // store commands); returns the exit code.
    int (*runCommand)(int argc, char** argv);
    // A task request read by the executable's channel: the message (taken
    // over), whose text from valueOffset on is the request value, and the
    // tab id to answer.
    void (*runTaskRequest)(std::string& message, std::size_t valueOffset, const std::string& tabId);
    // Loads what a task request needs first (the XML library), on the
    // calling thread, while the executable still reads the request.
    void (*prepareTaskRequest)();
};

}  // namespace qse
