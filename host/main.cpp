#include "host/Diagnose.h"
#include "host/HostApp.h"
#include "host/StoreCommands.h"

int main(int argc, char** argv) {
    // The store commands are for a person at a terminal; every other
    // argument keeps its run mode.
    if (argc > 1 && qse::IsStoreCommand(argv[1])) return qse::RunStoreCommand(argc, argv);
    if (auto code = qse::RunTerminalCommand(argc, argv)) return *code;
    return qse::RunHost(argc, argv);
}
