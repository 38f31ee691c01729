// The host as the browser starts it, with dialogs answered from a script:
// lets tests drive dialog flows through the real executable's code.
#include "host/HostApp.h"
#include "tests/support/ScriptedDialogs.h"

int main(int argc, char** argv) {
    qse::SetDialogs(qse::test::ScriptedDialogs::FromEnvironment());
    return qse::RunHost(argc, argv);
}
