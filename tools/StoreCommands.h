#pragma once
#include <cstring>

namespace qse {

// Whether the first argument asks for a command on the software store
// (--import-pkcs12, --list-store, --remove-from-store). Any other argument
// keeps its run mode.
// (Here, so that the executable can tell without the code of the commands.)
inline bool IsStoreCommand(const char* argument) {
    return argument && (std::strcmp(argument, "--import-pkcs12") == 0 || std::strcmp(argument, "--list-store") == 0 ||
                        std::strcmp(argument, "--remove-from-store") == 0);
}

// Runs that command for a person at a terminal: output and messages go to
// standard output and error, never to a browser. Returns the exit code: 0
// on success, 1 on a failure, 2 for wrong arguments.
int RunStoreCommand(int argc, char** argv);

}  // namespace qse
