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

// Prints what the program finds on this system for signing; returns 0 when
// everything signing needs is in place, 1 otherwise. Loads no dialogs and
// no network module.
int RunDiagnose();

}  // namespace qse
