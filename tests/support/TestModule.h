#pragma once
#include <string>

#include "common/ModuleTable.h"

namespace qse::test {

// The table of the loader's test module (support/test_module.cpp).
struct TestModuleApi {
    ModuleTable header;
    // Uses the program's services from inside the module: writes a log line
    // and a warning box, asks the certificate question and the login type,
    // and describes what it saw: "debug=on|off language=ID text=TEXT
    // product=NAME VERSION certproblem=yes|no login=TYPE".
    std::string (*probe)(int textId);
};

}  // namespace qse::test
