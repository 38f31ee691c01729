#include "host/Diagnose.h"
#include "host/HostApp.h"

int main(int argc, char** argv) {
    if (auto code = qse::RunTerminalCommand(argc, argv)) return *code;
    return qse::RunHost(argc, argv);
}
