#pragma once
#include <cstring>
#include <optional>

namespace qse {

// Whether the first argument is one of the commands RunTerminalCommand runs.
inline bool IsTerminalCommand(const char* argument) {
    return argument && (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "--help") == 0 ||
                        std::strcmp(argument, "--diagnose") == 0);
}

// The commands for a person at a terminal: --diagnose, --version and
// --help as the only argument. Returns the exit code of the command, or
// nothing when the arguments are for one of the run modes.
std::optional<int> RunTerminalCommand(int argc, char** argv);

// Prints what the program finds on this system for signing, and what is
// missing; returns 0 when an installed browser can start this program
// through its manifest, 1 otherwise. Loads no dialogs and no network module.
int RunDiagnose();

}  // namespace qse
