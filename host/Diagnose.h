#pragma once
#include <optional>

namespace qse {

// The commands for a person at a terminal: --diagnose, --version and
// --help as the only argument. Returns the exit code of the command, or
// nothing when the arguments are for one of the run modes.
std::optional<int> RunTerminalCommand(int argc, char** argv);

// Prints what the program finds on this system for signing; returns 0 when
// everything signing needs is in place, 1 otherwise. Loads no dialogs and
// no network module.
int RunDiagnose();

}  // namespace qse
